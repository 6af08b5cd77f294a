#pragma once
// Signs a route's answer the way a maker signs its runtime configuration: Ed25519 over the
// exact bytes, sent as base64.
#include <string>

namespace makersim {

// The base64 Ed25519 signature of message with the private key in the PEM file keyPath.
// False with error when the file is not an Ed25519 private key or OpenSSL fails.
bool SignEd25519(const std::string& keyPath, const std::string& message, std::string& base64, std::string& error);

}  // namespace makersim
