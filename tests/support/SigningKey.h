#pragma once
// A maker's Ed25519 signing key for a test: the private half as a PEM file (maker-sim's
// sign_key), the public half as the product configuration carries it.
#include <string>

namespace qevtest {

struct SigningKey {
  std::string pemPath;
  std::string publicBase64;  // base64 of the raw 32-byte public key; "" when making it failed
};

// Makes a new key and writes its private half to pemPath.
SigningKey MakeSigningKey(const std::string& pemPath);

}  // namespace qevtest
