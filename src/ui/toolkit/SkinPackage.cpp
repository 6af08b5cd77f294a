/*
 * Holds a skin's files by name and reaches embedded resources through a lookup. The constructor
 * points m_lookup at the program's own resource bundle, and LoadZip or AddFile fill the file map.
 * FindFile normalises the requested name before searching the map.
 */
#include "ui/toolkit/SkinPackage.h"

#include "platform/ResourceBundle.h"
#include "platform/TextConv.h"
#include "shell/simpleLog.h"
#include "ui/toolkit/ZipArchive.h"

namespace ui {

CSkinPackage::CSkinPackage() {
  m_lookup = [](const std::string& type, uint32_t id) -> const std::string* {
    const plat::Resource* r = plat::ResourceBundle::Own().Find(type, id);
    return r ? &r->bytes : nullptr;
  };
}

bool CSkinPackage::LoadZip(std::string_view bytes) {
  // The map is cleared before opening, so a refused archive leaves the package with no files.
  m_files.clear();
  ZipArchive zip;
  std::string error;
  if (!zip.Open(bytes, error)) {
    Log(1, "[ERROR] skin archive refused: %s", error.c_str());
    return false;
  }
  for (const auto& [name, data] : zip.Entries()) m_files[name] = data;
  return true;
}

void CSkinPackage::AddFile(const std::string& name, std::string bytes) { m_files[name] = std::move(bytes); }

const std::string* CSkinPackage::FindFile(std::wstring_view name) const {
  std::string key = plat::WideToUtf8(name);
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  while (key.rfind("./", 0) == 0) key.erase(0, 2);
  auto it = m_files.find(key);
  return it == m_files.end() ? nullptr : &it->second;
}

const std::string* CSkinPackage::FindResource(const std::string& type, uint32_t id) const {
  return m_lookup ? m_lookup(type, id) : nullptr;
}

}  // namespace ui
