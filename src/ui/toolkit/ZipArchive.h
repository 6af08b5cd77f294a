#pragma once
// A zip archive read from memory (the skin archive of the executable's resources). Every
// entry is inflated once when the archive is opened, so later lookups cannot fail half-way.
#include <map>
#include <string>
#include <string_view>

namespace ui {

class ZipArchive {
 public:
  // Bounds that keep a hostile archive from taking the memory of the machine.
  static constexpr size_t kMaxEntries = 4096;
  static constexpr uint64_t kMaxEntryBytes = 32ull << 20;
  static constexpr uint64_t kMaxTotalBytes = 128ull << 20;

  // False with a reason in error when the bytes are not a readable archive, an entry is
  // damaged (its CRC or length does not match) or disagrees with the central directory, is
  // encrypted, compressed other than stored or deflated, or named twice, the archive holds
  // no file or a bound is exceeded; nothing is kept then. Entries whose sizes follow their
  // data (data descriptors, as streaming writers make them) are read like any other.
  bool Open(std::string_view bytes, std::string& error);

  // Entry names as stored ("skin.xml", "img/btn.png"); folders are not entries.
  const std::string* Find(std::string_view name) const;
  size_t Count() const { return m_entries.size(); }
  const std::map<std::string, std::string, std::less<>>& Entries() const { return m_entries; }

 private:
  std::map<std::string, std::string, std::less<>> m_entries;
};

}  // namespace ui
