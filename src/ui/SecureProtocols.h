#pragma once
// The "SecureProtocols" value of the user's Internet settings, which the embedded web
// views of another platform read to allow TLS 1.1 and 1.2. Our web views negotiate their
// own transport security and do not depend on it; the value is still kept as the
// maker's other tools expect to find it.
#include <cstdint>

namespace qevwnd {

constexpr uint32_t kTls11 = 0x200;
constexpr uint32_t kTls12 = 0x800;

// The stored value, 0 when missing.
uint32_t ReadSecureProtocols();
bool WriteSecureProtocols(uint32_t value);
// When neither TLS 1.1 nor 1.2 is on, turns both on. Returns whether it wrote; before is
// the value read.
bool EnableModernTls(uint32_t& before);

}  // namespace qevwnd
