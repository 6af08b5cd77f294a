#include "SkinZip.h"

#include <zip.h>

#include <filesystem>
#include <map>

#include "platform/Folders.h"

namespace fs = std::filesystem;

bool ZipSkinFolder(const std::string& dir, std::string& zip, std::string& error) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    std::string bytes;
    if (!plat::ReadWholeFile(it->path().string(), bytes)) {
      error = "cannot read " + it->path().string();
      return false;
    }
    files[fs::relative(it->path(), dir).generic_string()] = std::move(bytes);
  }
  if (ec) {
    error = "cannot list " + dir + ": " + ec.message();
    return false;
  }
  if (files.empty()) {
    error = "no files in " + dir;
    return false;
  }

  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &ze);
  zip_t* z = out ? zip_open_from_source(out, ZIP_TRUNCATE, &ze) : nullptr;
  if (!z) {
    error = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    if (out) zip_source_free(out);
    return false;
  }
  zip_error_fini(&ze);
  zip_source_keep(out);  // read back after the archive is closed
  for (const auto& [name, bytes] : files) {
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = src ? zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (src) zip_source_free(src);
      error = "cannot add " + name;
      zip_discard(z);
      zip_source_free(out);
      return false;
    }
    zip_file_set_mtime(z, static_cast<zip_uint64_t>(index), 315532800, 0);  // 1980-01-01
  }
  if (zip_close(z) != 0) {
    error = zip_strerror(z);
    zip_discard(z);
    zip_source_free(out);
    return false;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  bool ok = zip_source_stat(out, &st) == 0 && zip_source_open(out) == 0;
  if (ok) {
    zip.assign(static_cast<size_t>(st.size), '\0');
    ok = zip_source_read(out, zip.data(), st.size) == static_cast<zip_int64_t>(st.size);
    zip_source_close(out);
  }
  zip_source_free(out);
  if (!ok) error = "cannot read the archive back";
  return ok;
}
