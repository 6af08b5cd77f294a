#pragma once
// The files of a skin: the XML files and images of the skin archive, held in memory, plus
// the executable's own resources for images written "res='136' restype='PNG'".
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace ui {

class CSkinPackage {
 public:
  // Default: the running program's resource bundle.
  using ResourceLookup = std::function<const std::string*(const std::string& type, uint32_t id)>;

  CSkinPackage();

  // Replaces the files with those of a zip archive. A damaged archive is refused with a log
  // line and leaves the package empty.
  bool LoadZip(std::string_view bytes);
  void AddFile(const std::string& name, std::string bytes);
  // By name as skins write it; "\" separators and a leading "./" are accepted.
  const std::string* FindFile(std::wstring_view name) const;
  bool IsEmpty() const { return m_files.empty(); }

  void SetResourceLookup(ResourceLookup lookup) { m_lookup = std::move(lookup); }
  const std::string* FindResource(const std::string& type, uint32_t id) const;

 private:
  std::map<std::string, std::string, std::less<>> m_files;
  ResourceLookup m_lookup;
};

}  // namespace ui
