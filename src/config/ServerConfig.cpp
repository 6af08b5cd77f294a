/*
 * Parses a downloaded server document. It walks from the root "cvrp" into "downloader" and copies
 * each child of "runtime" into the matching ServerConfig member through a table of name and member
 * pointer. It then turns every "item" of "bind" into a BindItem. A field is overwritten only when
 * its element exists, so earlier values survive missing elements. The XmlDocument cursor is moved
 * with IntoElem and OutOfElem in balanced pairs, and ResetChildPos rewinds the child scan between
 * the two sections.
 */
#include "config/ServerConfig.h"

#include <utility>

#include "config/XmlDocument.h"
#include "platform/Folders.h"

namespace {

using Field = std::pair<const wchar_t*, std::wstring ServerConfig::*>;

// Each entry pairs an element name with a ServerConfig member, and ParseServerConfig loops over
// the table. A new runtime field therefore needs a member in ServerConfig and one entry here.
// Names are compared by XmlDocument's own name rule.
const Field kRuntimeFields[] = {
    {L"name", &ServerConfig::name},
    {L"version", &ServerConfig::version},
    {L"process_name", &ServerConfig::process_name},
    {L"install_url", &ServerConfig::install_url},
    {L"download_url", &ServerConfig::download_url},
    {L"download_url_with_framework", &ServerConfig::download_url_with_framework},
    {L"download_url_net", &ServerConfig::download_url_net},
    {L"download_url_net_with_framework", &ServerConfig::download_url_net_with_framework},
    {L"download_url_x64", &ServerConfig::download_url_x64},
    {L"download_url_arm64", &ServerConfig::download_url_arm64},
    {L"banner_url", &ServerConfig::banner_url},
    {L"oiap_url", &ServerConfig::oiap_url},
    {L"user_agreement_url", &ServerConfig::user_agreement_url},
    {L"privacy_agreement_url", &ServerConfig::privacy_agreement_url},
    {L"md5", &ServerConfig::md5},
    {L"history_md5_32", &ServerConfig::history_md5_32},
    {L"md5_64", &ServerConfig::md5_64},
    {L"history_md5_64", &ServerConfig::history_md5_64},
    {L"md5_arm64", &ServerConfig::md5_arm64},
    {L"history_md5_arm64", &ServerConfig::history_md5_arm64},
    {L"filesize", &ServerConfig::filesize},
    {L"sha256", &ServerConfig::sha256},
    {L"sha256_64", &ServerConfig::sha256_64},
    {L"sha256_arm64", &ServerConfig::sha256_arm64},
    {L"netfx_minver", &ServerConfig::netfx_minver},
    {L"netfxlite_url", &ServerConfig::netfxlite_url},
    {L"languages", &ServerConfig::languages},
    {L"Url_Jump", &ServerConfig::Url_Jump},
    {L"install_error_url", &ServerConfig::install_error_url},
    {L"custom_install_path", &ServerConfig::custom_install_path},
    {L"is_allow_install_admin_path", &ServerConfig::is_allow_install_admin_path},
    {L"not_support_win32", &ServerConfig::not_support_win32},
    {L"download_process_config", &ServerConfig::download_process_config},
};

// The field is written whenever the child exists, so an element that is present but empty still
// clears the field to an empty string. A missing element leaves the field as it was.
void ReadChild(XmlDocument& doc, const wchar_t* name, std::wstring& field) {
  std::wstring text;
  if (XmlDocument::GetChildText(doc, name, text)) field = text;
}

// Expects the cursor to be inside an item. GetChildText rewinds the child scan before each lookup,
// so the order of the children does not matter. For a repeated name, the first occurrence wins.
BindItem ReadItem(XmlDocument& doc) {
  BindItem b;
  DependentItem& d = b.item;
  ReadChild(doc, L"ProductID", d.ProductID);
  ReadChild(doc, L"ProductName", d.ProductName);
  ReadChild(doc, L"ProductExe", d.ProductExe);
  ReadChild(doc, L"Url_Down", d.Url_Down);
  ReadChild(doc, L"Url_Downx64", d.Url_Downx64);
  ReadChild(doc, L"Url_Down_arm64", d.Url_Down_arm64);
  ReadChild(doc, L"ForceInstall", d.ForceInstall);
  ReadChild(doc, L"ProductArg", d.ProductArg);
  ReadChild(doc, L"ProductInstallArg", d.ProductInstallArg);
  ReadChild(doc, L"ProductInsCmple", d.ProductInsCmple);
  ReadChild(doc, L"ForkInstall", d.ForkInstall);
  ReadChild(doc, L"md5", b.md5);
  ReadChild(doc, L"history_md5_32", b.history_md5_32);
  ReadChild(doc, L"md5_64", b.md5_64);
  ReadChild(doc, L"history_md5_64", b.history_md5_64);
  ReadChild(doc, L"md5_arm64", b.md5_arm64);
  ReadChild(doc, L"history_md5_arm64", b.history_md5_arm64);
  ReadChild(doc, L"filesize", b.filesize);
  ReadChild(doc, L"sha256", b.sha256);
  ReadChild(doc, L"sha256_64", b.sha256_64);
  ReadChild(doc, L"sha256_arm64", b.sha256_arm64);
  return b;
}

}  // namespace

// out is reset before any check, so even a failed parse leaves no items from an earlier call.
bool ParseServerConfig(const std::wstring& text, ServerConfig& config, ServerConfigDocument& out) {
  out = ServerConfigDocument{};
  XmlDocument doc;
  // Each test also moves the cursor. FindElem settles on the root "cvrp", and FindChildElem
  // settles on its "downloader" child, which the next IntoElem makes current.
  if (text.empty() || !doc.SetDoc(text) || !doc.FindElem(L"cvrp") || !doc.FindChildElem(L"downloader")) return false;
  doc.IntoElem();  // downloader
  // A missing runtime section leaves hasRuntime false and config unchanged, but the bind section
  // is still read.
  if (doc.FindChildElem(L"runtime")) {
    out.hasRuntime = true;
    doc.IntoElem();
    for (const Field& f : kRuntimeFields) ReadChild(doc, f.first, config.*f.second);
    doc.OutOfElem();
  }
  // After OutOfElem the child scan would resume after "runtime". Rewinding lets "bind" be found
  // even when it comes first.
  doc.ResetChildPos();
  if (doc.FindChildElem(L"bind")) {
    doc.IntoElem();
    // OutOfElem leaves the item just read as the current child. Each FindChildElem therefore
    // continues after it, and every item is visited once, in document order.
    while (doc.FindChildElem(L"item")) {
      doc.IntoElem();
      out.items.push_back(ReadItem(doc));
      doc.OutOfElem();
    }
    doc.OutOfElem();
  }
  return true;
}

// ProductExe may be empty, but ProductID always goes through IsSafePathComponent. Any one of the
// three package addresses is enough, for example only Url_Downx64.
bool BindItemUsable(const BindItem& b) {
  // The id names files (the setup log) and the executable is joined to the install folder.
  const bool namesSafe = plat::IsSafePathComponent(b.item.ProductID) &&
                         (b.item.ProductExe.empty() || plat::IsSafePathComponent(b.item.ProductExe));
  return namesSafe && (!b.item.Url_Down.empty() || !b.item.Url_Downx64.empty() || !b.item.Url_Down_arm64.empty());
}

// Takes pointers so callers can list fields without copying them, and every pointer must be
// non-null. For example "a", "", "b" gives "a,b", and all empty values give an empty string.
std::wstring JoinNonEmpty(const std::vector<const std::wstring*>& values) {
  std::wstring out;
  for (const std::wstring* v : values) {
    if (v->empty()) continue;
    if (!out.empty()) out += L',';
    out += *v;
  }
  return out;
}
