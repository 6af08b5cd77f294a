#pragma once
// SHA-256 (FIPS 180-4), used to sign host-resolution queries. Speed does not matter here:
// inputs are a few hundred bytes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ns_KDL {

class Sha256 {
 public:
  virtual ~Sha256() = default;

  // The eight hash words of the message (any length, including empty), most significant
  // word first. Works on its own copy, which it pads in place.
  std::array<uint32_t, 8> Digest(std::vector<uint8_t> message) const;
};

// The bytes of the text as 64 lower-case hexadecimal characters (each byte two digits,
// zero-filled). An empty text gives "", not the digest of the empty message.
std::string Sha256Hex(std::string_view text);

// The SHA-256 of a file's bytes as lower-case hexadecimal, read in blocks (a package may be
// large); "" when the file cannot be opened or read. A link at path is not followed.
std::string Sha256OfFile(const std::string& path);
// The same for the bytes of an open file, read from its start (the file offset is not used).
std::string Sha256OfDescriptor(int fd);

}  // namespace ns_KDL
