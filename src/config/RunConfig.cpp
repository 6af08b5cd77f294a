#include "config/RunConfig.h"

#include <cstdio>
#include <cwchar>

#include "config/XmlDocument.h"
#include "platform/Folders.h"
#include "platform/TextConv.h"
#include "shell/simpleLog.h"

namespace {

void ReadChild(XmlDocument& doc, const wchar_t* name, std::wstring& field) {
  std::wstring text;
  if (XmlDocument::GetChildText(doc, name, text)) field = text;
}

// The decimal conversion of the C library: leading blanks, a sign, digits, anything after.
long DecimalValue(const std::wstring& text) { return std::wcstol(text.c_str(), nullptr, 10); }

}  // namespace

// The file is read back by root: an install folder goes onto a setup program's command line,
// so it is an absolute path without quotes, control characters or ".." levels.
bool IsSoundInstallPath(const std::wstring& path) {
  if (path.empty() || path[0] != L'/') return false;
  for (const wchar_t c : path) {
    if (c < 0x20 || c == 0x7f || c == L'"') return false;
  }
  return path.find(L"/../") == std::wstring::npos && path.find(L"/./") == std::wstring::npos;
}

// A partial package is a ".~P2S" file right beside the run configuration (both live in the
// package folder): anything else would make root remove a file of somebody's choosing.
bool IsPartialBeside(const std::wstring& partial, const std::wstring& configFile) {
  const size_t slash = configFile.rfind(L'/');
  if (slash == std::wstring::npos || partial.size() <= slash + 1 + 5) return false;
  if (partial.compare(0, slash + 1, configFile, 0, slash + 1) != 0) return false;
  const std::wstring name = partial.substr(slash + 1);
  return name.size() > 5 && name.compare(name.size() - 5, 5, L".~P2S") == 0 && name.find(L'/') == std::wstring::npos &&
         name.find(L'\\') == std::wstring::npos && name != L".." && name[0] != L'.';
}

void RunConfig::Read() {
  if (fileName.empty()) return;
  Log(3, "[INFO] ReadRunConfig");
  std::wstring text, result;
  XmlDocument doc;
  if (XmlDocument::ReadTextFile(fileName, text, result) && doc.SetDoc(text) && doc.FindElem(L"config")) {
    ReadChild(doc, L"Status", Status);
    ReadChild(doc, L"JoinExp", JoinExp);
    ReadChild(doc, L"SelectLang", SelectLang);
    std::wstring path;
    if (XmlDocument::GetChildText(doc, L"InstallPath", path)) {
      if (!path.empty() && path.back() != L'/') path += L'/';
      if (path.empty() || IsSoundInstallPath(path)) {
        InstallPath = path;
      } else {
        Log(2, "[WARN] ReadRunConfig, InstallPath refused.");
      }
    }
    ReadChild(doc, L"AgreeExtInstall", AgreeExtInstall);
    std::wstring partial;
    if (XmlDocument::GetChildText(doc, L"TmpPackagePath", partial)) {
      if (partial.empty() || IsPartialBeside(partial, plat::Utf8ToWide(fileName))) {
        TmpPackagePath = partial;
      } else {
        Log(2, "[WARN] ReadRunConfig, TmpPackagePath refused.");
      }
    }
  }
  resumed = DecimalValue(Status) == 1;
}

void RunConfig::Set(std::wstring RunConfig::*field, const std::wstring& value) {
  std::lock_guard<std::mutex> guard(m_writeLock);
  this->*field = value;
}

std::wstring RunConfig::Get(std::wstring RunConfig::*field) const {
  std::lock_guard<std::mutex> lock(m_writeLock);
  return this->*field;
}

void RunConfig::SetAndWrite(std::wstring RunConfig::*field, const std::wstring& value, bool forkRun) {
  std::lock_guard<std::mutex> guard(m_writeLock);
  this->*field = value;
  WriteLocked(forkRun);
}

void RunConfig::Write(bool forkRun) {
  std::lock_guard<std::mutex> guard(m_writeLock);
  WriteLocked(forkRun);
}

void RunConfig::WriteLocked(bool forkRun) {
  if (forkRun || fileName.empty()) return;
  Log(3, "[INFO] WriteRunConfig");
  XmlDocument doc(L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  doc.AddElem(L"config");
  doc.IntoElem();
  doc.AddElem(L"Status", Status.c_str());
  doc.AddElem(L"JoinExp", JoinExp.c_str());
  doc.AddElem(L"SelectLang", SelectLang.c_str());
  doc.AddElem(L"InstallPath", InstallPath.c_str());
  doc.AddElem(L"AgreeExtInstall", AgreeExtInstall.c_str());
  doc.AddElem(L"TmpPackagePath", TmpPackagePath.c_str());
  doc.OutOfElem();
  // Through a temporary file: a crash while writing must not leave half a file behind.
  plat::WriteWholeFileAtomic(fileName, plat::WideToUtf8(doc.GetDoc()));
}

void RunConfig::Delete(bool forkRun) {
  resumed = false;
  if (!forkRun && !fileName.empty()) std::remove(fileName.c_str());
}
