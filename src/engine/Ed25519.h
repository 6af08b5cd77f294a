#pragma once
// Checks a detached Ed25519 signature, as the maker signs its runtime configuration.
#include <string>
#include <string_view>

namespace ns_KDL {

// Whether signature (64 raw bytes) is publicKey's (32 raw bytes) signature over message.
// Keys and signatures of another length are refused.
bool VerifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature);

// The raw 32-byte key of a text that is either a PEM public key ("-----BEGIN PUBLIC
// KEY-----") or the base64 of the raw key, surrounding white space ignored; "" when it is
// neither or not an Ed25519 key.
std::string Ed25519KeyFromText(std::string_view text);

}  // namespace ns_KDL
