/*
 * Produces a byte stream from a seed in which each 8-byte word depends only on the seed and its
 * index, so any slice can be made on its own; this lets PackageMd5 hash the package in chunks.
 * GenerateBytes copies the tail of a partial first word, then whole words, then the head of a last
 * word.
 */
#include "engine-case/GeneratedBytes.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace enginecase {

namespace {

constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;

uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

void GenerateBytes(uint64_t seed, uint64_t offset, char* buf, size_t n) {
  const uint64_t key = Mix(seed + kGolden);
  uint64_t word = offset / 8;
  // The stream is little-endian whatever the host.
  const auto wordAt = [key](uint64_t i) {
    const uint64_t v = Mix(key + (i + 1) * kGolden);
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(v);
    return v;
  };
  // For example offset 13 starts at word 1 and copies its bytes 5 to 7 first.
  const size_t skip = static_cast<size_t>(offset % 8);
  if (skip != 0 && n > 0) {
    const uint64_t v = wordAt(word++);
    const size_t take = std::min(n, 8 - skip);
    std::memcpy(buf, reinterpret_cast<const char*>(&v) + skip, take);
    buf += take;
    n -= take;
  }
  for (; n >= 8; n -= 8, buf += 8) {
    const uint64_t v = wordAt(word++);
    std::memcpy(buf, &v, 8);
  }
  if (n > 0) {
    const uint64_t v = wordAt(word);
    std::memcpy(buf, &v, n);
  }
}

}  // namespace enginecase
