/*
 * Turns the embedded product configuration and the server configuration into preparation choices:
 * an install time within bounds, the thank-you address, a dependent's md5 list, and which
 * architecture's package to fetch with its address, checksums and size. The functions share no
 * state; ChooseProductPackage returns its log lines in the result.
 */
#include "manager/PreparePolicy.h"

#include <cwchar>

int32_t InstallTimeSeconds(const std::wstring& text) {
  const long value = std::wcstol(text.c_str(), nullptr, 10);
  // wcstol yields 0 for non-numeric text, so that falls back to 240 as well: "90" gives 240, "300"
  // gives 300.
  return value < 120 || value > 600 ? 240 : static_cast<int32_t>(value);
}

std::wstring ThankYouAddress(const std::wstring& local, const std::wstring& onlyUseLocal, const std::wstring& server) {
  if (server.empty()) return local;
  // Only "0" takes the server address unchanged; any other value, empty included, goes on to the
  // splice below.
  if (onlyUseLocal == L"0") return server;
  const size_t at = server.find(L"back_url=");
  if (at != std::wstring::npos) return server.substr(0, at + 9) + local;
  return local;
}

ProductPackage ChooseProductPackage(const ProductConfig& p, const ServerConfig& s, bool is64BitSystem, bool isArm64) {
  ProductPackage out;
  bool everyDependentX64 = true;
  for (const DependentItem& d : p.Dependents) everyDependentX64 = everyDependentX64 && !d.Url_Downx64.empty();
  const bool x64Exists = !p.Url_Down_x64.empty() || !s.download_url_x64.empty();
  const bool arm64Exists = !p.Url_Down_arm64.empty() || !s.download_url_arm64.empty();
  // A single dependent without an x64 address forces the 32-bit package for the whole product,
  // even on a 64-bit system.
  out.is64 = is64BitSystem && everyDependentX64 && (x64Exists || (isArm64 && arm64Exists));
  out.logLines.push_back(std::string("[INFO] BuildProductAndDepentTask, bit=[") + (out.is64 ? "64" : "32") +
                         "] package.");
  std::wstring md5, history;
  if (!out.is64) {
    out.url = s.download_url;
    md5 = s.md5;
    history = s.history_md5_32;
    out.sha256 = s.sha256;
    // wcstoll gives 0 for an empty or bad size; only this branch sets expectedSize, so 64-bit
    // packages keep 0.
    out.expectedSize = static_cast<int64_t>(std::wcstoll(s.filesize.c_str(), nullptr, 10));
    if (out.url.empty() || p.OnlyUseLocalUrl == L"1") {
      out.logLines.push_back("[INFO] BuildProductAndDepentTask, use local x86 down url.");
      out.url = p.Url_Down;
    }
  } else if (isArm64 && arm64Exists) {
    out.url = s.download_url_arm64;
    md5 = s.md5_arm64;
    history = s.history_md5_arm64;
    out.sha256 = s.sha256_arm64;
    if (out.url.empty() || p.OnlyUseLocalUrl_arm64 == L"1") {
      out.logLines.push_back("[INFO] BuildProductAndDepentTask, use local arm64 down url.");
      out.url = p.Url_Down_arm64;
    }
  } else {
    out.url = s.download_url_x64;
    md5 = s.md5_64;
    history = s.history_md5_64;
    out.sha256 = s.sha256_64;
    if (out.url.empty() || p.OnlyUseLocalUrl_x64 == L"1") {
      out.logLines.push_back("[INFO] BuildProductAndDepentTask, use local x64 down url.");
      out.url = p.Url_Down_x64;
    }
    // Reached when the server's x64 address is used but OnlyUseLocalUrl_x64 is "1" and the local
    // x64 address is empty.
    if (out.url.empty()) {
      out.logLines.push_back("[WARN] BuildProductAndDepentTask, x64 url empty, back to x86.");
      out.url = s.download_url;
      if (out.url.empty()) {
        out.url = p.Url_Down;
        out.logLines.push_back("[WARN] BuildProductAndDepentTask, use local x86 down url.");
      }
      if (!s.md5.empty() || !s.history_md5_32.empty()) md5 = s.md5 + L"," + s.history_md5_32;
      out.sha256 = s.sha256;
    }
  }
  // The comma is always added, so an empty history gives "abc,", unlike DependentMd5List.
  out.md5List = md5 + L"," + history;
  return out;
}

std::wstring DependentMd5List(const std::wstring& md5, const std::wstring& history) {
  // ("a","b") gives "a,b"; ("a","") gives "a"; both empty give "".
  if (!md5.empty() && !history.empty()) return md5 + L"," + history;
  return md5 + history;
}
