#pragma once
// The download engine's own name resolution for package hosts. A host's addresses come from
// the system resolver, or from HTTP-DNS when that has none; InitHost then asks every address
// for the package's Content-Length, keeps the addresses that agree with the largest group and
// records that length as the package size. Downloaders pin their segments to what is left.
//
// One process-wide instance. One mutex guards both maps and is held for the whole of InitHost,
// probes included, so tasks for the same host wait for the first and reuse its answer.
//
// URLs with a port: the host map is keyed by the host name alone (lower case, no port, no
// user info), since it is names that resolve; a probe goes to scheme://ADDRESS:PORT/rest and
// carries "Host: " with the URL's own host text, port included. A host that is an IPv4
// literal resolves to itself; a bracketed IPv6 literal has no IPv4 addresses, so it is never
// pinned and never sent to HTTP-DNS.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ns_KDL {

class HostResolver {
 public:
  // Whole-transfer limit of every probe and HTTP-DNS request.
  static constexpr long kRequestTimeoutSeconds = 10;
  // Probing stops once this many addresses agree on one length.
  static constexpr size_t kEnoughAgreeing = 10;
  // How long the system DNS cache flush may take before it is ended.
  static constexpr int kFlushTimeoutMs = 5000;

  // A URL taken apart for pinning. hostPort is the host text as written, without user info;
  // name is the lower-case host name (brackets of an IPv6 literal removed); port is digits or
  // empty; userInfo is "user:pw@" or empty.
  struct UrlParts {
    std::wstring scheme;
    std::wstring userInfo;
    std::wstring hostPort;
    std::wstring name;
    std::wstring port;
    std::wstring rest;
  };

  static HostResolver& Instance();

  // The URL read by Url::Parse, the name lower-cased. False when it does not parse.
  static bool SplitUrl(const std::wstring& url, UrlParts& parts);
  // The same split for a host text alone ("Cdn.Example:8080", "[::1]:80", "u@h").
  static bool SplitHostText(const std::wstring& hostText, UrlParts& parts);
  // The URL with its host replaced by address; port, user info and rest kept.
  static std::wstring ProbeUrl(const UrlParts& parts, const std::string& address);
  // The value of the last "Content-Length:" header line (name in any case) of a text as
  // HttpRequest returns it with headers captured; 0 when there is none or it is not a
  // positive 64-bit number.
  static int64_t ReadContentLength(std::string_view captured);

  // Resolves host (a name, or a host text with a port) into the host map: the system
  // resolver's answer replaces the set; HTTP-DNS fills an empty set. True when the host
  // has some address afterwards.
  bool QueryHost(const std::wstring& host);
  // Ends a set-up early: the probes and HTTP-DNS requests stop within a fraction of a second
  // once it turns true.
  using CancelCheck = std::function<bool()>;
  // Signed query to the first HTTP-DNS endpoint, then to the second when the first gives an
  // empty answer or a transfer error. The dotted addresses of the answer; none when both fail
  // or host is not a plain host name.
  std::vector<std::string> QueryHttpDns(const std::string& host, const CancelCheck& cancelled = nullptr);
  // Whether the URL's host has addresses in the host map.
  bool HasHostAddresses(const std::wstring& url);
  // Resolves and probes the URL's host unless it has addresses already (see the file
  // comment). True when addresses are left. A probe that finds no length leaves the size
  // unknown and the addresses as they were. A cancel ends it false, with nothing recorded, so
  // the next set-up for the host starts afresh.
  bool InitHost(const std::wstring& url, const CancelCheck& cancelled = nullptr);
  // Empties the host map (the length map stays) and flushes the system DNS cache.
  void ClearHostCache();
  // The length InitHost agreed on for this URL; 0 when none is recorded.
  int64_t GetResolvedLength(const std::wstring& url);
  // host: the URL's host name (UTF-8); addressList: its addresses, comma-separated, in set
  // order. False (both empty) when the URL does not parse or has no addresses.
  bool GetDomainAddresses(const std::wstring& url, std::string& host, std::string& addressList);
  // The dotted addresses of a host name (a port is ignored), in set order.
  std::vector<std::string> GetAddressList(const std::string& host);
  // Content-Length of probeUrl (usually an address in place of the host): a HEAD, then a GET
  // when that showed none. A non-empty host is sent as the "Host: " header. 0 when not found.
  int64_t ProbeContentLength(const std::wstring& probeUrl, const std::string& host,
                             const CancelCheck& cancelled = nullptr);

  // Test seams.
  using SystemResolver = std::function<bool(const std::string& hostName, std::vector<uint32_t>& ipv4NetworkOrder)>;
  void SetSystemResolverForTesting(SystemResolver resolver);              // nullptr: getaddrinfo (AF_INET)
  void SetHttpDnsEndpointsForTesting(std::vector<std::string> baseUrls);  // empty: the built-in endpoints
  void SetCacheFlusherForTesting(std::function<void()> flush);            // nullptr: the real flush
  void SetRequestTimeoutForTesting(long seconds);                         // <= 0: kRequestTimeoutSeconds
  void ResetForTesting();                                                 // empties both maps, restores the seams

 private:
  HostResolver() = default;
  HostResolver(const HostResolver&) = delete;
  HostResolver& operator=(const HostResolver&) = delete;

  // Callers hold m_lock.
  bool QueryHostLocked(const std::wstring& name, const CancelCheck& cancelled);
  std::vector<std::string> AddressListLocked(const std::wstring& name) const;

  long RequestTimeout();

  std::mutex m_lock;
  std::map<std::wstring, std::set<uint32_t>> m_hosts;  // name -> IPv4, network byte order
  std::map<std::wstring, int64_t> m_lengths;           // URL -> agreed Content-Length

  // The seams have their own lock: QueryHttpDns and the probes read them with m_lock held
  // by InitHost, or without it when called directly.
  std::mutex m_seamLock;
  SystemResolver m_resolver;
  std::vector<std::string> m_endpoints;
  std::function<void()> m_flusher;
  long m_timeoutSeconds = 0;
};

}  // namespace ns_KDL
