/*
 * Verifies Ed25519 signatures and turns key text into raw key bytes, both through OpenSSL's EVP
 * interface. Raw sizes are checked before OpenSSL is called. Every OpenSSL object is held by a
 * unique_ptr with its free function, so each early return releases it. Any failure comes back as
 * false or an empty string.
 */
#include "engine/Ed25519.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "platform/Base64.h"

namespace ns_KDL {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kSignatureSize = 64;

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

bool VerifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature) {
  // Ed25519 public keys are 32 bytes and signatures 64, so other lengths are refused before any
  // OpenSSL object is made.
  if (publicKey.size() != kKeySize || signature.size() != kSignatureSize) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
                                  publicKey.size()),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 hashes internally, so the digest is null and verification is one-shot with
  // EVP_DigestVerify, not the Update/Final pair.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means valid; 0 (bad signature) and negative values (errors) both give false.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::string Ed25519KeyFromText(std::string_view text) {
  text = Trim(text);
  // Only a text that starts with the PEM header is read as PEM; anything else is taken as base64
  // of the raw key.
  if (text.starts_with("-----BEGIN PUBLIC KEY-----")) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())),
                                                  &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    // A PEM key of another type, such as RSA, is refused here.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return std::string();
    std::string raw(kKeySize, '\0');
    size_t length = raw.size();
    // The raw key must come back as exactly 32 bytes.
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length) != 1 ||
        length != kKeySize) {
      return std::string();
    }
    return raw;
  }
  std::string raw;
  // For example, a base64 text decoding to 31 or 33 bytes gives "".
  if (!plat::Base64Decode(text, raw) || raw.size() != kKeySize) return std::string();
  return raw;
}

}  // namespace ns_KDL
