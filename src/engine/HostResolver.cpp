/*
 * Implements the resolver. It splits URLs into UrlParts through Url and looks addresses up: an
 * IPv4 literal stands for itself; otherwise the system resolver or its test seam is asked first,
 * with HTTP-DNS as the fallback. It reads Content-Length from captured response headers, and
 * InitHost groups probed addresses by the length they report, keeps the largest group and records
 * its length per URL. m_lock guards m_hosts and m_lengths. m_seamLock is held only to copy a seam
 * in or out, and never while m_lock is being taken.
 */
#include "engine/HostResolver.h"

#include "engine/Url.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <memory>

#include "engine/HttpDns.h"
#include "engine/HttpRequest.h"
#include "engine/Url.h"
#include "platform/Dns.h"
#include "platform/TextConv.h"
#include "shell/simpleLog.h"

namespace ns_KDL {
namespace {

// Addresses of the HTTP-DNS service, tried in this order.
const std::vector<std::string>& BuiltInEndpoints() {
  static const std::vector<std::string> endpoints = {"https://203.0.113.53", "https://198.51.100.53"};
  return endpoints;
}

// systemd-resolved is the cache most machines have; without resolvectl there is nothing
// this process could flush.
void FlushSystemDnsCache() {
  int exitCode = -1;
  switch (plat::FlushDnsCache(HostResolver::kFlushTimeoutMs, exitCode)) {
    case plat::DNS_FLUSH_UNAVAILABLE:
      Log(3, "[INFO] flush dns cache, resolvectl not available.");
      break;
    case plat::DNS_FLUSH_TIMEOUT:
      Log(2, "[WARN] flush dns cache, resolvectl did not end in time.");
      break;
    // Covers success and any other outcome; the exit code is logged as reported.
    default:
      Log(3, "[INFO] flush dns cache, resolvectl exit code=[%d].", exitCode);
      break;
  }
}


// Items are joined with bare commas, no spaces; an empty list gives "".
std::string Join(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text.push_back(',');
    text += item;
  }
  return text;
}

}  // namespace

HostResolver& HostResolver::Instance() {
  // A function-local static, built on first use; C++11 makes that first construction thread-safe.
  static HostResolver instance;
  return instance;
}

bool HostResolver::SplitHostText(const std::wstring& hostText, UrlParts& parts) {
  // The four host fields are cleared first, so a failed parse leaves them empty rather than
  // holding an earlier host.
  parts.userInfo.clear();
  parts.hostPort.clear();
  parts.name.clear();
  parts.port.clear();
  Url url;
  if (!Url::ParseAuthority(plat::WideToUtf8(hostText), url)) return false;
  parts.userInfo = plat::Utf8ToWide(url.userInfo);
  parts.hostPort = plat::Utf8ToWide(url.hostPort);
  // The host map is keyed by the name in lower case: DNS names are case-blind.
  parts.name = plat::Utf8ToWide(plat::ToLowerAscii(url.host));
  parts.port = plat::Utf8ToWide(url.port);
  return true;
}

bool HostResolver::SplitUrl(const std::wstring& url, UrlParts& parts) {
  std::string scheme, authority, rest;
  if (!Url::Split(plat::WideToUtf8(url), scheme, authority, rest)) return false;
  parts.scheme = plat::Utf8ToWide(scheme);
  parts.rest = plat::Utf8ToWide(rest);
  // The authority goes through SplitHostText, so names from URLs and from bare host texts get the
  // same map key.
  return SplitHostText(plat::Utf8ToWide(authority), parts);
}

std::wstring HostResolver::ProbeUrl(const UrlParts& parts, const std::string& address) {
  std::wstring url = parts.scheme + L"://" + parts.userInfo + plat::Utf8ToWide(address);
  if (!parts.port.empty()) url += L":" + parts.port;
  return url + parts.rest;
}

// Trace: "HTTP/1.1 302 Found\r\nContent-Length: 0\r\nHTTP/1.1 200 OK\r\nContent-Length: 1234\r\n"
// followed by a body. The second status line resets found and sets status 200, the later header
// sets value to " 1234", and the result is 1234.
int64_t HostResolver::ReadContentLength(std::string_view captured) {
  // HttpRequest strips every CR LF from the body, so the header block ends at the last one
  // and a body that happens to contain the header's name cannot be mistaken for it.
  const size_t lastBreak = captured.rfind("\r\n");
  if (lastBreak == std::string_view::npos) return 0;
  std::string_view headers = captured.substr(0, lastBreak + 2);
  // Names in any case: HTTP/2 answers (HTTPS hosts) send them in lower case. Only at the
  // start of a line, so "X-Content-Length:" does not count.
  constexpr std::string_view kName = "content-length:";
  std::string_view value;
  bool found = false;
  int status = 200;  // a text without a status line is taken as it stands
  while (!headers.empty()) {
    const size_t lineEnd = headers.find('\n');
    std::string_view line = headers.substr(0, lineEnd);
    headers = lineEnd == std::string_view::npos ? std::string_view() : headers.substr(lineEnd + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (plat::StartsWithNoCase(line, "http/")) {
      // A new answer (after a redirect): its own status and length count, not the last one's.
      const size_t space = line.find(' ');
      status = 0;
      // The status is read from the three characters after the first space. Any non-digit drives
      // it to -1000 or below, and a line too short leaves 0; both are rejected below.
      if (space != std::string_view::npos && line.size() >= space + 4) {
        for (size_t i = space + 1; i < space + 4; ++i) {
          const char c = line[i];
          status = (c >= '0' && c <= '9') ? status * 10 + (c - '0') : -1000;
        }
      }
      found = false;
      continue;
    }
    if (plat::StartsWithNoCase(line, kName)) {
      value = line.substr(kName.size());
      found = true;
    }
  }
  // An error page's length is not the package's.
  if (!found || status < 200 || status > 299) return 0;
  int64_t length = 0;
  bool digits = false;
  for (const char c : value) {
    // Blanks are skipped anywhere in the value, so "12 34" reads as 1234.
    if (c == ' ' || c == '\t') continue;
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    // Checked before multiplying, so a value beyond int64_t yields 0 rather than wrapping.
    if (length > (std::numeric_limits<int64_t>::max() - digit) / 10) return 0;
    length = length * 10 + digit;
    digits = true;
  }
  // A value of blanks only, or an empty value, gives 0.
  return digits ? length : 0;
}

bool HostResolver::QueryHost(const std::wstring& host) {
  UrlParts parts;
  if (!SplitHostText(host, parts)) {
    Log(3, "[INFO] query host=[%s], ip count=[%d].", plat::WideToUtf8(host).c_str(), 0);
    return false;
  }
  std::lock_guard<std::mutex> guard(m_lock);
  // No cancel check: a direct query runs to the end.
  return QueryHostLocked(parts.name, nullptr);
}

bool HostResolver::QueryHostLocked(const std::wstring& name, const CancelCheck& cancelled) {
  const std::string hostName = plat::WideToUtf8(name);
  // operator[] creates an empty entry if the name is new. The erase below removes it again when
  // nothing is found, so a failed lookup leaves no empty set behind.
  std::set<uint32_t>& addresses = m_hosts[name];
  uint32_t literal = 0;
  if (ParseIpv4Text(hostName, literal)) {
    // A literal replaces whatever set the name had.
    addresses = {literal};
  } else if (name.find(L':') == std::wstring::npos) {  // not an IPv6 literal
    SystemResolver resolver;
    {
      std::lock_guard<std::mutex> seams(m_seamLock);
      // The seam is copied out, so the seam lock is not held during the lookup.
      resolver = m_resolver;
    }
    std::vector<uint32_t> found;
    const bool answered = resolver ? resolver(hostName, found) : plat::ResolveIpv4(hostName, found);
    // Only an answered call replaces the set; a failed call keeps earlier addresses.
    if (answered) addresses = std::set<uint32_t>(found.begin(), found.end());
    // HTTP-DNS is asked only when no address is left after the system step, and its results are
    // added to the empty set.
    if (addresses.empty()) {
      const std::vector<std::string> fromHttpDns = QueryHttpDns(hostName, cancelled);
      Log(3, "[INFO] query httpdns, host=[%s], ip count=[%d].", hostName.c_str(), static_cast<int>(fromHttpDns.size()));
      for (const auto& text : fromHttpDns) {
        uint32_t value = 0;
        // Answer entries that are not dotted IPv4 texts are skipped.
        if (ParseIpv4Text(text, value)) addresses.insert(value);
      }
    }
  }
  const size_t count = addresses.size();
  Log(3, "[INFO] query host=[%s], ip count=[%d].", hostName.c_str(), static_cast<int>(count));
  if (count == 0) m_hosts.erase(name);
  return count > 0;
}

std::vector<std::string> HostResolver::QueryHttpDns(const std::string& host, const CancelCheck& cancelled) {
  // Names that are not plain host names are refused before credentials are restored or anything is
  // sent.
  if (!IsQueryableHostName(host)) {
    Log(2, "[WARN] query httpdns, not a host name, host=[%s].", host.c_str());
    return {};
  }
  HttpDnsCredentials credentials;
  if (!RestoreHttpDnsCredentials(credentials)) {
    Log(1, "[ERROR] query httpdns, credentials cannot be restored.");
    return {};
  }
  // The current time, in seconds, is part of the signed path, so each query is signed afresh.
  const std::string ts = std::to_string(static_cast<long long>(std::time(nullptr)));
  const std::string path = HttpDnsPath(credentials, ts, host);
  std::vector<std::string> endpoints;
  {
    std::lock_guard<std::mutex> seams(m_seamLock);
    endpoints = m_endpoints.empty() ? BuiltInEndpoints() : m_endpoints;
  }
  const long timeout = RequestTimeout();
  for (const auto& base : endpoints) {
    // The cancel is checked before each endpoint, so a cancel between endpoints skips the rest.
    if (cancelled && cancelled()) break;
    int resultCode = -1;  // stays so when no transfer could even be set up
    const std::string answer = HttpRequest(HTTP_GET, plat::Utf8ToWide(base + path), {}, true, false, std::string(),
                                           resultCode, timeout, cancelled);
    // The first endpoint that answers decides: its parsed list is returned even when empty, and
    // later endpoints are not tried.
    if (resultCode == 0 && !answer.empty()) return ParseHttpDnsAnswer(answer);
  }
  return {};
}

// Reads the map only; it never resolves.
bool HostResolver::HasHostAddresses(const std::wstring& url) {
  UrlParts parts;
  if (!SplitUrl(url, parts)) return false;
  std::lock_guard<std::mutex> guard(m_lock);
  const auto found = m_hosts.find(parts.name);
  return found != m_hosts.end() && !found->second.empty();
}

bool HostResolver::InitHost(const std::wstring& url, const CancelCheck& cancelled) {
  // Held for the whole call, network probes included.
  std::lock_guard<std::mutex> guard(m_lock);
  if (url.empty()) {
    Log(1, "[ERROR] init host url is empty.");
    return false;
  }
  UrlParts parts;
  if (!SplitUrl(url, parts)) {
    Log(1, "[ERROR] parse url failed!");
    return false;
  }
  const auto known = m_hosts.find(parts.name);
  // A host already known returns true without probing, and its length map entry is left as it is.
  if (known != m_hosts.end() && !known->second.empty()) return true;
  if (!QueryHostLocked(parts.name, cancelled)) {
    Log(1, "[ERROR] query host failed!");
    return false;
  }

  // A std::map reference stays valid while other entries change; here only this name's entry is
  // touched, and it is erased only just before returning.
  std::set<uint32_t>& addresses = m_hosts[parts.name];
  const std::string hostHeader = plat::WideToUtf8(parts.hostPort);
  std::map<int64_t, std::vector<uint32_t>> groups;  // length -> addresses, in probe order
  std::vector<uint32_t> probed;
  // The set is ordered by the numeric value of each address, so probes follow that order, not the
  // resolver's.
  for (const uint32_t address : addresses) {
    const std::string text = FormatIpv4Text(address);
    Log(3, "[INFO] host ip=[%s]", text.c_str());
    probed.push_back(address);
    const int64_t length = ProbeContentLength(ProbeUrl(parts, text), hostHeader, cancelled);
    if (cancelled && cancelled()) {
      // Half a vote decides nothing: the next set-up probes again.
      Log(3, "[INFO] init host cancelled.");
      m_hosts.erase(parts.name);
      return false;
    }
    // An address that gave no length joins no group, so once a length is chosen it is removed
    // below as disagreeing.
    if (length == 0) continue;
    std::vector<uint32_t>& group = groups[length];
    group.push_back(address);
    // Stops once one length has kEnoughAgreeing votes; addresses after it stay unprobed.
    if (group.size() >= kEnoughAgreeing) break;
  }

  // Ascending lengths with a strict comparison: of equal groups the smaller length wins.
  int64_t chosen = 0;
  const std::vector<uint32_t>* chosenGroup = nullptr;
  // For example, groups {1000: two, 2000: two, 3000: one} pick 1000: 2000 only ties, and 3000 is
  // smaller.
  for (const auto& [length, group] : groups) {
    if (chosenGroup && group.size() <= chosenGroup->size()) continue;
    chosen = length;
    chosenGroup = &group;
    Log(3, "[INFO] ulfs_max=[%ld], count=[%d]", static_cast<long>(length), static_cast<int>(group.size()));
  }
  if (chosen != 0) {
    // Keyed by the full URL, so two URLs on the same host keep separate lengths.
    m_lengths[url] = chosen;
    // Addresses that were not probed are kept: nothing speaks against them.
    for (const uint32_t address : probed) {
      if (std::find(chosenGroup->begin(), chosenGroup->end(), address) != chosenGroup->end()) continue;
      addresses.erase(address);
      Log(2, "[WARN] remove host ip=[%s]", FormatIpv4Text(address).c_str());
    }
  }
  Log(3, "[INFO] init host, vaild ip count=[%d]", static_cast<int>(addresses.size()));
  // With no group at all, nothing is recorded or removed, and the result reflects the resolved
  // set.
  return !addresses.empty();
}

// m_lengths is kept, so GetResolvedLength still answers for URLs probed before the clear.
void HostResolver::ClearHostCache() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_hosts.clear();
  std::function<void()> flush;
  {
    std::lock_guard<std::mutex> seams(m_seamLock);
    flush = m_flusher;
  }
  // Still under the lock, so no other task resolves from the stale cache in between.
  if (flush) {
    flush();
  } else {
    FlushSystemDnsCache();
  }
}

int64_t HostResolver::GetResolvedLength(const std::wstring& url) {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto found = m_lengths.find(url);
  return found == m_lengths.end() ? 0 : found->second;
}

bool HostResolver::GetDomainAddresses(const std::wstring& url, std::string& host, std::string& addressList) {
  // Both outputs are cleared first, so they are empty on every false return.
  host.clear();
  addressList.clear();
  UrlParts parts;
  if (!SplitUrl(url, parts)) return false;
  std::lock_guard<std::mutex> guard(m_lock);
  const std::vector<std::string> addresses = AddressListLocked(parts.name);
  if (addresses.empty()) return false;
  host = plat::WideToUtf8(parts.name);
  // For example, two addresses give "A,B" in the numeric order of the set.
  addressList = Join(addresses);
  return true;
}

std::vector<std::string> HostResolver::GetAddressList(const std::string& host) {
  UrlParts parts;
  // Going through SplitHostText drops any port and lower-cases the name, matching the map's keys.
  if (!SplitHostText(plat::Utf8ToWide(host), parts)) return {};
  std::lock_guard<std::mutex> guard(m_lock);
  return AddressListLocked(parts.name);
}

std::vector<std::string> HostResolver::AddressListLocked(const std::wstring& name) const {
  std::vector<std::string> list;
  const auto found = m_hosts.find(name);
  if (found == m_hosts.end()) return list;
  for (const uint32_t address : found->second) list.push_back(FormatIpv4Text(address));
  return list;
}

int64_t HostResolver::ProbeContentLength(const std::wstring& probeUrl, const std::string& host,
                                         const CancelCheck& cancelled) {
  // Caching is disabled so each address answers for itself rather than through a cache in between.
  std::vector<std::string> headers = {"connection: close", "Cache-Control: no-cache", "Pragma: no-cache"};
  if (!host.empty()) headers.push_back("Host: " + host);
  const long timeout = RequestTimeout();
  // Some servers refuse HEAD or leave the length out of it; the GET then tells.
  for (const int method : {HTTP_HEAD, HTTP_GET}) {
    if (cancelled && cancelled()) break;
    int resultCode = -1;
    // Headers are captured so ReadContentLength can read the length and status of each answer.
    const std::string captured =
        HttpRequest(method, probeUrl, headers, false, true, std::string(), resultCode, timeout, cancelled);
    const int64_t length = ReadContentLength(captured);
    // A positive length from HEAD ends the probe. GET is tried only when HEAD gave 0, including an
    // error status or a failed transfer.
    if (length > 0) return length;
  }
  return 0;
}

long HostResolver::RequestTimeout() {
  std::lock_guard<std::mutex> seams(m_seamLock);
  // For example, a seam of 0 or -5 gives kRequestTimeoutSeconds, which is 10.
  return m_timeoutSeconds > 0 ? m_timeoutSeconds : kRequestTimeoutSeconds;
}

void HostResolver::SetSystemResolverForTesting(SystemResolver resolver) {
  std::lock_guard<std::mutex> seams(m_seamLock);
  m_resolver = std::move(resolver);
}

void HostResolver::SetHttpDnsEndpointsForTesting(std::vector<std::string> baseUrls) {
  std::lock_guard<std::mutex> seams(m_seamLock);
  m_endpoints = std::move(baseUrls);
}

void HostResolver::SetCacheFlusherForTesting(std::function<void()> flush) {
  std::lock_guard<std::mutex> seams(m_seamLock);
  m_flusher = std::move(flush);
}

void HostResolver::SetRequestTimeoutForTesting(long seconds) {
  std::lock_guard<std::mutex> seams(m_seamLock);
  m_timeoutSeconds = seconds;
}

// The two locks are taken one after the other, never nested.
void HostResolver::ResetForTesting() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_hosts.clear();
    m_lengths.clear();
  }
  std::lock_guard<std::mutex> seams(m_seamLock);
  m_resolver = nullptr;
  m_endpoints.clear();
  m_flusher = nullptr;
  m_timeoutSeconds = 0;
}

}  // namespace ns_KDL
