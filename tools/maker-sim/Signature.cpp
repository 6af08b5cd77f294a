/*
 * Reads a PEM private key from keyPath, requires it to be Ed25519, signs the message's exact bytes
 * in one call and base64-encodes the signature. Each OpenSSL object sits in a unique_ptr with its
 * free function, so every early return releases it.
 */
#include "Signature.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>

namespace makersim {

bool SignEd25519(const std::string& keyPath, const std::string& message, std::string& base64, std::string& error) {
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(keyPath.c_str(), "re"), &std::fclose);
  if (!file) {
    error = "cannot read sign_key " + keyPath;
    return false;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr),
                                                          &EVP_PKEY_free);
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    error = "sign_key " + keyPath + " is not an Ed25519 private key (PEM)";
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char signature[64];
  size_t length = sizeof signature;
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  // Ed25519 uses no separate digest, so the digest argument is null and the whole message goes to
  // one EVP_DigestSign rather than update calls.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature, &length, data, message.size()) != 1) {
    error = "cannot sign with " + keyPath;
    return false;
  }
  // Base64 takes 4 characters per 3 bytes: 64 bytes make 22 groups, 88 characters, plus the NUL
  // that EVP_EncodeBlock appends.
  unsigned char text[4 * ((sizeof signature + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(text, signature, static_cast<int>(length));
  base64.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(n));
  return true;
}

}  // namespace makersim
