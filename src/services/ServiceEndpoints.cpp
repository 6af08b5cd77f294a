/*
 * Resolves the service endpoints in force. A test override held under g_lock wins. Otherwise the
 * built-in defaults are used, with the sandbox endpoints file applied on top when a sysroot is
 * set. Without an override the file is read again on every call. A file with any bad line is
 * logged and ignored as a whole.
 */
#include "services/ServiceEndpoints.h"

#include <mutex>
#include <optional>

#include "platform/Folders.h"
#include "platform/TextConv.h"
#include "shell/simpleLog.h"

namespace {

ServiceEndpoints BuiltInEndpoints() {
  ServiceEndpoints e;
  e.api = "https://api.corvane.example";
  e.apiFallback = "https://api-backup.corvane.example";
  e.productWeb = "https://www.corvane.example";
  e.analytics = "https://sa.corvane.example:8106";
  e.analyticsFallback = "https://sa-backup.corvane.example:8106";
  return e;
}

std::mutex g_lock;
std::optional<ServiceEndpoints> g_override;

bool IsWebUrl(const std::string& v) {
  const size_t scheme = v.starts_with("https://") ? 8 : v.starts_with("http://") ? 7 : 0;
  if (scheme == 0 || v.size() == scheme) return false;
  for (const char c : v) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

bool ApplyEndpointLines(const std::string& text, ServiceEndpoints& endpoints) {
  // Lines are applied to a copy and committed only after the last one passes, so a bad third line
  // also discards the first two; a name given twice keeps its later value.
  ServiceEndpoints next = endpoints;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = plat::TrimAscii(text.substr(begin, end - begin));
    begin = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    const std::string name = plat::TrimAscii(line.substr(0, eq));
    std::string value = plat::TrimAscii(line.substr(eq + 1));
    if (!IsWebUrl(value)) return false;
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    std::string* slot = name == "api"                  ? &next.api
                        : name == "api_fallback"       ? &next.apiFallback
                        : name == "product_web"        ? &next.productWeb
                        : name == "analytics"          ? &next.analytics
                        : name == "analytics_fallback" ? &next.analyticsFallback
                                                       : nullptr;
    if (slot == nullptr) return false;
    *slot = value;
  }
  endpoints = next;
  return true;
}

ServiceEndpoints GetServiceEndpoints() {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_override) return *g_override;
  }
  ServiceEndpoints e = BuiltInEndpoints();
  if (plat::SysRoot().empty()) return e;
  const std::string path = plat::MachinePath("/etc/qev/endpoints");
  std::string text;
  // A missing or unreadable file silently keeps the defaults; only a file that fails to parse is
  // logged.
  if (!plat::ReadWholeFile(path, text)) return e;
  if (!ApplyEndpointLines(text, e)) {
    Log(2, "[WARN] service endpoints, file ignored, path=[%s].", path.c_str());
    return BuiltInEndpoints();
  }
  return e;
}

void SetServiceEndpointsForTesting(const ServiceEndpoints& endpoints) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_override = endpoints;
}

void ResetServiceEndpoints() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_override.reset();
}
