#include "ui/toolkit/ZipArchive.h"

#include <zip.h>

#include <memory>

namespace ui {
namespace {

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

bool ZipArchive::Open(std::string_view bytes, std::string& error) {
  m_entries.clear();
  zip_error_t zerr;
  zip_error_init(&zerr);
  // The source only borrows the bytes (freep 0); the archive is closed before we return.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zerr);
  if (!src) {
    error = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    return false;
  }
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &zerr));
  if (!archive) {
    zip_source_free(src);
    error = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    return false;
  }
  zip_error_fini(&zerr);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0 || static_cast<uint64_t>(count) > kMaxEntries) {
    error = "too many entries";
    return false;
  }
  std::map<std::string, std::string, std::less<>> entries;
  uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) {
      error = "unreadable entry";
      return false;
    }
    std::string name = st.name;
    if (!name.empty() && name.back() == '/') continue;  // a folder
    if (st.size > kMaxEntryBytes || total + st.size > kMaxTotalBytes) {
      error = "entry too large: " + name;
      return false;
    }
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive.get(), i, 0));
    if (!file) {
      error = "cannot open entry: " + name;
      return false;
    }
    std::string data(static_cast<size_t>(st.size), '\0');
    zip_uint64_t got = 0;
    while (got < st.size) {
      const zip_int64_t n = zip_fread(file.get(), data.data() + got, st.size - got);
      if (n <= 0) break;
      got += static_cast<zip_uint64_t>(n);
    }
    char extra;
    // A short read, a longer stream than announced or a CRC mismatch all mean damage.
    if (got != st.size || zip_fread(file.get(), &extra, 1) != 0) {
      error = "damaged entry: " + name;
      return false;
    }
    total += st.size;
    entries[std::move(name)] = std::move(data);
  }
  if (entries.empty()) {
    // libzip takes zero bytes for an empty archive; a skin without files is no skin.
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
