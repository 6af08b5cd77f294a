/*
 * Makes the pure decisions on whether a package or a runtime answer can be relied on. A package
 * needs an http or https address, plus either an authenticated list holding a well-formed MD5 or
 * an authentic https address. An answer is judged by its signature when a key is configured, and
 * by its scheme otherwise.
 */
#include "manager/PackageTrust.h"

#include <cwctype>

namespace {

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsMd5Text(const std::wstring& item) {
  if (item.size() != 32) return false;
  for (const wchar_t c : item) {
    if (!std::iswxdigit(static_cast<wint_t>(c))) return false;
  }
  return true;
}

}  // namespace

bool HasMd5Digest(const std::wstring& md5List) {
  size_t start = 0;
  // The <= test also visits the empty item after a trailing comma, which IsMd5Text rejects.
  // "bad,<32 hex digits>" returns true at the second item.
  while (start <= md5List.size()) {
    size_t end = md5List.find(L',', start);
    if (end == std::wstring::npos) end = md5List.size();
    if (IsMd5Text(md5List.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

PackageTrust JudgePackageTrust(const PackageOrigin& origin) {
  const bool https = StartsWith(origin.url, L"https://");
  if (!https && !StartsWith(origin.url, L"http://")) return PackageTrust::NotHttp;
  if (origin.digestAuthentic && HasMd5Digest(origin.md5List)) return PackageTrust::Digest;
  if (https && origin.urlAuthentic) return PackageTrust::Https;
  return PackageTrust::NoTrustedDigest;
}

AnswerTrust JudgeServerAnswer(const std::wstring& url, bool keyConfigured, bool signatureVerified) {
  AnswerTrust t;
  if (keyConfigured) {
    t.usable = t.authentic = signatureVerified;
  } else {
    t.usable = true;
    t.authentic = StartsWith(url, L"https://");
  }
  return t;
}
