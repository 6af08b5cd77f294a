// The signature check of a signed runtime configuration, against keys and signatures made
// here with libcrypto.
#include "engine/Ed25519.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>

#include "platform/Base64.h"

namespace {

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Makes a fresh Ed25519 key pair in one call; the deleter frees it, and a failed generation yields
// a null pointer that each test checks with ASSERT_TRUE before use.
Pkey NewKey() { return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free); }

// An Ed25519 public key is 32 raw bytes, so the buffer is sized to that and n carries its length
// in and out of the call.
std::string RawPublic(EVP_PKEY* key) {
  std::string raw(32, '\0');
  size_t n = raw.size();
  EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &n);
  return raw;
}

// Ed25519 signs the whole message in one pass with no separate digest, so the digest argument of
// the init call is null; the signature is always 64 bytes.
std::string Sign(EVP_PKEY* key, const std::string& message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string sig(64, '\0');
  size_t n = sig.size();
  EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key);
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  return sig;
}

// The PEM text is written into a memory BIO; data points into the BIO's own buffer, so the bytes
// are copied into the string before the BIO is freed.
std::string PublicPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PUBKEY(bio.get(), key);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// Only the maker's own signature over the exact bytes verifies: another key, a changed bit in
// message or signature, removed line ends, and a key or signature cut short or empty must all
// fail.
TEST(Ed25519Test, OnlyTheKeysSignatureOverTheExactBytesVerifies) {
  const Pkey maker = NewKey(), other = NewKey();
  ASSERT_TRUE(maker && other);
  const std::string answer = "<cvrp><downloader>\r\n<runtime/></downloader></cvrp>";
  const std::string sig = Sign(maker.get(), answer);
  std::string flippedSig = sig;
  // Flips the lowest bit of byte 10, so the signature keeps its 64-byte length and only its
  // content differs.
  flippedSig[10] ^= 1;
  std::string flippedAnswer = answer;
  flippedAnswer[5] ^= 1;
  const struct {
    const char* name;
    std::string key, message, signature;
    bool expected;
  } cases[] = {
      {"the maker's signature", RawPublic(maker.get()), answer, sig, true},
      {"another key's signature", RawPublic(maker.get()), answer, Sign(other.get(), answer), false},
      {"checked with another key", RawPublic(other.get()), answer, sig, false},
      {"one bit of the answer changed", RawPublic(maker.get()), flippedAnswer, sig, false},
      {"line ends taken out", RawPublic(maker.get()), "<cvrp><downloader><runtime/></downloader></cvrp>", sig, false},
      {"one bit of the signature changed", RawPublic(maker.get()), answer, flippedSig, false},
      {"signature cut short", RawPublic(maker.get()), answer, sig.substr(0, 63), false},
      {"no signature", RawPublic(maker.get()), answer, "", false},
      {"key cut short", RawPublic(maker.get()).substr(0, 31), answer, sig, false},
      {"no key", "", answer, sig, false},
  };
  // SCOPED_TRACE tags any failing expectation with the case's name, so a failure points at its row
  // of the table.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ns_KDL::VerifyEd25519(c.key, c.message, c.signature), c.expected);
  }
}

// The key text may be PEM or base64 of the 32 raw bytes, with blank lines or a line end around it;
// anything else, including a valid key of another type, gives an empty string.
TEST(Ed25519Test, KeyFromTextTakesPemOrBase64OfAnEd25519Key) {
  const Pkey maker = NewKey();
  ASSERT_TRUE(maker);
  const std::string raw = RawPublic(maker.get());
  // A P-256 EC key, so that well-formed PEM of a non-Ed25519 key is shown to be refused.
  const Pkey ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
  ASSERT_TRUE(ec);
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"PEM", PublicPem(maker.get()), raw},
      {"PEM with blank lines around", "\n\n" + PublicPem(maker.get()) + "\n", raw},
      {"base64", plat::Base64Encode(raw), raw},
      {"base64 with a line end", plat::Base64Encode(raw) + "\n", raw},
      {"a P-256 key", PublicPem(ec.get()), ""},
      {"base64 of 31 bytes", plat::Base64Encode(raw.substr(0, 31)), ""},
      {"not base64", "not a key!", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ns_KDL::Ed25519KeyFromText(c.text), c.expected);
  }
}

}  // namespace
