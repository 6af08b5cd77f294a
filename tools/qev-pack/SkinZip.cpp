/*
 * Collects the regular files under a folder into a map keyed by relative path, so entries come out
 * sorted by name. It then builds a zip archive in a libzip memory buffer and copies the finished
 * archive into the caller's string. The buffer source is kept alive past zip_close so its bytes
 * can be read back afterwards.
 */
#include "SkinZip.h"

#include <zip.h>

#include <filesystem>
#include <map>
#include <system_error>

#include "platform/Folders.h"

bool ZipSkinFolder(const std::string& folder, std::string& bytes, std::string& error) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  std::error_code ec;
  // Errors end the walk through ec instead of throwing, and the check after the loop reports them.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    std::string data;
    if (!plat::ReadWholeFile(it->path().string(), data)) {
      error = "cannot read " + it->path().string();
      return false;
    }
    // generic_string writes '/' as the separator on every platform, which is the form zip entry
    // names use.
    files[fs::relative(it->path(), folder, ec).generic_string()] = std::move(data);
  }
  if (ec || files.empty()) {
    error = ec ? "cannot list " + folder + ": " + ec.message() : folder + " holds no file";
    return false;
  }
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &zerr);
  zip_t* archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &zerr) : nullptr;
  if (!archive) {
    error = zip_error_strerror(&zerr);
    if (buffer) zip_source_free(buffer);
    return false;
  }
  // Keeping the buffer lets it survive zip_close, which frees the archive and its sources, so the
  // read-back below still works. This is also why the failure paths from here on free the buffer
  // themselves.
  zip_source_keep(buffer);
  for (const auto& [name, data] : files) {
    // The entry reads straight from the map's strings without copying, and the map lives until
    // zip_close has written them.
    zip_source_t* src = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (!src || zip_file_add(archive, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
      if (src) zip_source_free(src);
      error = zip_strerror(archive);
      zip_discard(archive);
      zip_source_free(buffer);
      return false;
    }
  }
  if (zip_close(archive) < 0) {
    error = zip_strerror(archive);
    zip_discard(archive);
    zip_source_free(buffer);
    return false;
  }
  zip_stat_t st;
  bool ok = zip_source_stat(buffer, &st) == 0 && zip_source_open(buffer) == 0;
  if (ok) {
    bytes.resize(st.size);
    ok = zip_source_read(buffer, bytes.data(), st.size) == static_cast<zip_int64_t>(st.size);
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  if (!ok) error = "cannot read the archive back";
  return ok;
}
