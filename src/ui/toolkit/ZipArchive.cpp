#include "ui/toolkit/ZipArchive.h"

#include <zlib.h>


// Read through the central directory, which every writer fills in at the end: sizes and CRCs
// come from there, so entries whose local header says "sizes follow in a data descriptor"
// (streamed writers: libarchive, zip to a pipe, Python's zipfile to a socket) need nothing
// special. Only the zlib library is used, a name the same on every distribution.
namespace ui {
namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kEnd64Size = 56;
constexpr size_t kEnd64LocatorSize = 20;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kZip64ExtraId = 0x0001;

// Little-endian fields at an offset the caller has checked to lie inside the bytes.
uint16_t U16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t U32(std::string_view b, size_t at) { return U16(b, at) | static_cast<uint32_t>(U16(b, at + 2)) << 16; }
uint64_t U64(std::string_view b, size_t at) { return U32(b, at) | static_cast<uint64_t>(U32(b, at + 4)) << 32; }

// True when [at, at + n) lies inside a span of the given size, without overflow.
bool Inside(uint64_t at, uint64_t n, uint64_t size) { return at <= size && n <= size - at; }

struct Directory {
  uint64_t count = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t end = 0;  // where the directory must stop: the first end record
};

// The end record must close the bytes exactly (its comment reaching the last byte), so a
// signature inside a comment or stray data after an archive is not taken for it.
bool FindDirectory(std::string_view b, Directory& dir, std::string& error) {
  if (b.size() < kEndSize) {
    error = "not a zip archive (too short)";
    return false;
  }
  const size_t lowest = b.size() > kEndSize + 0xFFFF ? b.size() - kEndSize - 0xFFFF : 0;
  size_t end = std::string_view::npos;
  for (size_t at = b.size() - kEndSize + 1; at-- > lowest;) {
    if (U32(b, at) == kEndSig && at + kEndSize + U16(b, at + 20) == b.size()) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos) {
    error = "not a zip archive (no end of central directory)";
    return false;
  }
  if (U16(b, end + 4) != 0 || U16(b, end + 6) != 0 || U16(b, end + 8) != U16(b, end + 10)) {
    error = "archives split over several parts are not read";
    return false;
  }
  dir.count = U16(b, end + 10);
  dir.size = U32(b, end + 12);
  dir.offset = U32(b, end + 16);
  dir.end = end;
  const bool wide = dir.count == 0xFFFF || dir.size == 0xFFFFFFFF || dir.offset == 0xFFFFFFFF;
  if (end >= kEnd64LocatorSize && U32(b, end - kEnd64LocatorSize) == kEnd64LocatorSig) {
    const size_t loc = end - kEnd64LocatorSize;
    const uint64_t at = U64(b, loc + 8);
    if (U32(b, loc + 4) != 0 || U32(b, loc + 16) != 1 || !Inside(at, kEnd64Size, loc) || U32(b, at) != kEnd64Sig ||
        U32(b, at + 16) != 0 || U32(b, at + 20) != 0 || U64(b, at + 24) != U64(b, at + 32)) {
      error = "damaged zip64 end of central directory";
      return false;
    }
    dir.count = U64(b, at + 32);
    dir.size = U64(b, at + 40);
    dir.offset = U64(b, at + 48);
    dir.end = at;
  } else if (wide) {
    error = "zip64 end of central directory missing";
    return false;
  }
  if (!Inside(dir.offset, dir.size, dir.end)) {
    error = "central directory outside the archive";
    return false;
  }
  return true;
}

// Sizes and offset that the 32-bit fields mark as 0xFFFFFFFF are in the zip64 extra field, in
// this order, each present only when its short field is so marked.
bool ReadZip64Extra(std::string_view extra, uint64_t& usize, uint64_t& csize, uint64_t& offset) {
  size_t at = 0;
  while (at + 4 <= extra.size()) {
    const uint16_t id = U16(extra, at);
    const uint16_t len = U16(extra, at + 2);
    if (!Inside(at + 4, len, extra.size())) return false;
    if (id == kZip64ExtraId) {
      std::string_view field = extra.substr(at + 4, len);
      size_t pos = 0;
      for (uint64_t* v : {&usize, &csize, &offset}) {
        if (*v != 0xFFFFFFFF) continue;
        if (pos + 8 > field.size()) return false;
        *v = U64(field, pos);
        pos += 8;
      }
      return true;
    }
    at += 4 + len;
  }
  return usize != 0xFFFFFFFF && csize != 0xFFFFFFFF && offset != 0xFFFFFFFF;
}

// Raw deflate into exactly `size` bytes; the stream must end there and inside its input.
bool Inflate(std::string_view in, std::string& out) {
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  if (rc == Z_BUF_ERROR && zs.avail_out == 0) {
    // Output full before the end: one more byte of room tells a longer stream from one whose
    // end block simply has not been read yet.
    unsigned char spare;
    zs.next_out = &spare;
    zs.avail_out = 1;
    rc = inflate(&zs, Z_FINISH);
    if (zs.avail_out == 0) rc = Z_DATA_ERROR;
  }
  const bool ok = rc == Z_STREAM_END && zs.total_out == out.size();
  inflateEnd(&zs);
  return ok;
}

}  // namespace

bool ZipArchive::Open(std::string_view bytes, std::string& error) {
  m_entries.clear();
  Directory dir;
  if (!FindDirectory(bytes, dir, error)) return false;
  if (dir.count > kMaxEntries) {
    error = "too many entries";
    return false;
  }
  std::map<std::string, std::string, std::less<>> entries;
  uint64_t total = 0;
  size_t at = static_cast<size_t>(dir.offset);
  const size_t dirEnd = static_cast<size_t>(dir.offset + dir.size);
  for (uint64_t i = 0; i < dir.count; ++i) {
    if (!Inside(at, kCentralSize, dirEnd) || U32(bytes, at) != kCentralSig) {
      error = "damaged central directory";
      return false;
    }
    const uint16_t flags = U16(bytes, at + 8);
    const uint16_t method = U16(bytes, at + 10);
    const uint32_t crc = U32(bytes, at + 16);
    uint64_t csize = U32(bytes, at + 20);
    uint64_t usize = U32(bytes, at + 24);
    const size_t nameLen = U16(bytes, at + 28);
    const size_t extraLen = U16(bytes, at + 30);
    const size_t commentLen = U16(bytes, at + 32);
    uint64_t local = U32(bytes, at + 42);
    if (!Inside(at + kCentralSize, nameLen + extraLen + commentLen, dirEnd)) {
      error = "damaged central directory";
      return false;
    }
    std::string name(bytes.substr(at + kCentralSize, nameLen));
    const std::string_view extra = bytes.substr(at + kCentralSize + nameLen, extraLen);
    at += kCentralSize + nameLen + extraLen + commentLen;
    if (!ReadZip64Extra(extra, usize, csize, local)) {
      error = "damaged zip64 field: " + name;
      return false;
    }
    if (name.empty() || name.find('\0') != std::string::npos) {
      error = "entry without a usable name";
      return false;
    }
    if (name.back() == '/') continue;  // a folder
    if (flags & kFlagEncrypted) {
      error = "encrypted entry: " + name;
      return false;
    }
    if (method != kMethodStored && method != kMethodDeflated) {
      error = "unsupported compression method " + std::to_string(method) + ": " + name;
      return false;
    }
    if (usize > kMaxEntryBytes || total + usize > kMaxTotalBytes) {
      error = "entry too large: " + name;
      return false;
    }
    if (entries.count(name)) {
      error = "entry stored twice: " + name;
      return false;
    }
    // The local header must name the same entry; its data lies between it and the directory.
    if (!Inside(local, kLocalSize, dir.offset) || U32(bytes, local) != kLocalSig) {
      error = "damaged local header: " + name;
      return false;
    }
    const size_t lname = U16(bytes, local + 26);
    const size_t lextra = U16(bytes, local + 28);
    const uint64_t data = local + kLocalSize + lname + lextra;
    if (!Inside(local + kLocalSize, lname + lextra, dir.offset) ||
        bytes.substr(local + kLocalSize, lname) != name || !Inside(data, csize, dir.offset)) {
      error = "damaged local header: " + name;
      return false;
    }
    const std::string_view packed = bytes.substr(data, csize);
    std::string content(static_cast<size_t>(usize), '\0');
    bool ok;
    if (method == kMethodStored) {
      ok = csize == usize;
      if (ok) content.assign(packed);
    } else {
      ok = Inflate(packed, content);
    }
    if (!ok || crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())) != crc) {
      error = "damaged entry: " + name;
      return false;
    }
    total += usize;
    entries.emplace(std::move(name), std::move(content));
  }
  if (entries.empty()) {
    error = "no files in the archive";
    return false;
  }
  m_entries = std::move(entries);
  return true;
}

const std::string* ZipArchive::Find(std::string_view name) const {
  auto it = m_entries.find(name);
  return it == m_entries.end() ? nullptr : &it->second;
}

}  // namespace ui
