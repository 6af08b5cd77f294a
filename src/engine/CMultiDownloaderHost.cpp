// CMultiDownloader's host: the addresses its segments are pinned to, and the size query.
#include <curl/curl.h>

#include <atomic>
#include <iterator>
#include <limits>

#include "engine/CMultiDownloader.h"
#include "engine/CurlGlobal.h"
#include "engine/CurlTls.h"
#include "engine/CurlHandles.h"
#include "engine/HostResolver.h"
#include "engine/UrlForLog.h"
#include "platform/TextConv.h"
#include "shell/simpleLog.h"

namespace ns_KDL {
namespace {

// The body of a size query that fell back to GET is not wanted: stop at its first byte.
size_t RefuseBody(char*, size_t, size_t, void*) { return 0; }

int AbortWhenCancelled(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(cancelled)->load() ? 1 : 0;
}

}  // namespace

// With reinit, the resolver's cache is cleared when this URL already has addresses, forcing a
// fresh lookup. Returns false when resolution fails, is cancelled, or yields no address; on
// success m_addresses holds every address with a use count of zero.
bool CMultiDownloader::SetupHost(bool reinit, int32_t lastStatus) {
  HostResolver& resolver = HostResolver::Instance();
  const std::wstring url = plat::Utf8ToWide(m_url);
  if (reinit && resolver.HasHostAddresses(url)) {
    resolver.ClearHostCache();
    Raise(MakeIntNotification(m_taskId, NT_DNS_CACHE_CLEARED, lastStatus));
  }
  std::string host, list;
  if (!resolver.HasHostAddresses(url)) {
    // The predicate lets a slow lookup stop once the task is cancelled.
    if (!resolver.InitHost(url, [this] { return m_cancelled.load(); })) {
      m_addresses.clear();
      return false;
    }
    const int64_t length = resolver.GetResolvedLength(url);
    // Only a positive resolved length overwrites m_total here.
    if (length > 0) m_total.store(length);
    if (resolver.GetDomainAddresses(url, host, list) && !list.empty()) {
      Raise(MakeTextNotification(m_taskId, NT_DNS_RESOLVED, (host + ":" + list).c_str()));
    } else {
      Log(1, "[ERROR] multi, get dns info failed! url=[%s].", UrlForLog(m_url).c_str());
    }
  } else {
    // Another task resolved the host already; its probes may have agreed on the size.
    const int64_t length = resolver.GetResolvedLength(url);
    // A positive total this task already has is kept over the shared one.
    if (length > 0 && m_total.load() <= 0) m_total.store(length);
    resolver.GetDomainAddresses(url, host, list);
  }
  // Addresses are keys, so a duplicate in the list collapses into one entry.
  m_addresses.clear();
  for (const std::string& address : resolver.GetAddressList(host)) {
    m_addresses[address] = HostAddress{address, 0};
  }
  if (m_addresses.empty()) {
    Log(1, "[ERROR] multi, get dns info failed!");
    return false;
  }
  return true;
}

// A negative index from the policy leaves m_pinned empty, so ChooseAddress goes back to spreading
// segments over all addresses. A non-negative index counts entries in m_addresses' iteration
// order.
void CMultiDownloader::PinAddress() {
  m_pinned.clear();
  const int index = AttemptPolicy::PinnedAddress(m_md5Failures, m_addresses.size());
  if (index < 0) return;
  m_pinned = std::next(m_addresses.begin(), index)->first;
  Log(2, "[WARN] multi, md5 failed [%d] times over [%zu] addresses, every segment pinned to ip=[%s].",
      m_md5Failures, m_addresses.size(), m_pinned.c_str());
}

// A pinned address that is still listed always wins. Otherwise the least-used address is taken,
// ties going to the first in iteration order. For example, uses {a:2, b:1, c:1} picks b, which
// becomes 2. An empty table yields an empty string.
std::string CMultiDownloader::ChooseAddress() {
  const auto pinned = m_addresses.find(m_pinned);
  if (pinned != m_addresses.end()) {
    ++pinned->second.uses;
    return pinned->first;
  }
  HostAddress* best = nullptr;
  for (auto& [text, entry] : m_addresses) {
    if (!best || entry.uses < best->uses) best = &entry;
  }
  if (!best) return std::string();
  ++best->uses;
  return best->address;
}

// Picks the least-used address without counting a use. It makes up to ten tries, 500 ms apart, and
// stores the first positive 2xx length.
bool CMultiDownloader::QueryFileSize() {
  if (!EnsureCurlGlobal()) return false;
  std::string address;
  int32_t fewest = std::numeric_limits<int32_t>::max();
  for (const auto& [text, entry] : m_addresses) {
    if (entry.uses < fewest) {
      fewest = entry.uses;
      address = entry.address;
    }
  }
  for (int attempt = 0; attempt < 10; ++attempt) {
    // The first try does not wait; a false Wait ends the query at once.
    if (m_cancelled.load() || (attempt > 0 && !Wait(500))) return false;
    // The list outlives the handle that points at it.
    const CurlHeaderList resolve = MakeCurlList(Segment::PinningEntries(m_url, address));
    CurlEasy handle(curl_easy_init());
    if (!handle) {
      Log(1, "[ERROR] multi, curl_easy_init failed!");
      continue;
    }
    CURL* easy = handle.get();
    // Some servers answer HEAD badly; after six tries the body is asked for too.
    const bool withBody = attempt >= 6;
    curl_easy_setopt(easy, CURLOPT_URL, m_url.c_str());
    SetSecureTransfer(easy, m_url);
    curl_easy_setopt(easy, CURLOPT_NOBODY, withBody ? 0L : 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &RefuseBody);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 5L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, Segment::kUserAgent);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "identity");
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &AbortWhenCancelled);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &m_cancelled);
    // Without this, libcurl never calls the transfer-info callback, so cancellation would not
    // abort a transfer in progress.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    if (resolve) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve.get());
    const CURLcode result = curl_easy_perform(easy);
    int64_t length = 0;
    if (result != CURLE_OK && !(withBody && result == CURLE_WRITE_ERROR)) {
      Log(1, "[ERROR] multi, curl_easy_perform failed! error=[%d][%s].", static_cast<int>(result),
          curl_easy_strerror(result));
    } else {
      long status = 0;
      curl_off_t value = -1;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      // An unknown length reads as -1, leaving length at 0 so the loop tries again.
      const CURLcode info = curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &value);
      if (info != CURLE_OK) {
        Log(1, "[ERROR] multi, curl_easy_getinfo failed! error=[%d][%s].", static_cast<int>(info),
            curl_easy_strerror(info));
      } else if (status >= 200 && status < 300) {
        // An error page's length is not the package's.
        length = static_cast<int64_t>(value);
      }
    }
    // A zero-byte answer never counts as a size.
    if (length > 0) {
      m_total.store(length);
      return true;
    }
  }
  return false;
}

}  // namespace ns_KDL
