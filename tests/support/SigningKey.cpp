/*
 * Generates a fresh Ed25519 key pair with OpenSSL, writes the private half as an unencrypted PEM
 * file at pemPath, and returns that path with the base64 of the 32-byte raw public key.
 */
#include "support/SigningKey.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>

#include "platform/Base64.h"

namespace qevtest {

SigningKey MakeSigningKey(const std::string& pemPath) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                          &EVP_PKEY_free);
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(pemPath.c_str(), "w"), &std::fclose);
  if (!key || !file || PEM_write_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return {};
  }
  // Ed25519 raw public keys are 32 bytes, and n passes the buffer size in.
  std::string raw(32, '\0');
  size_t n = raw.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &n) != 1) return {};
  return {pemPath, plat::Base64Encode(raw)};
}

}  // namespace qevtest
