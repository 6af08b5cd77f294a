/*
 * Asks the system resolver for a name's IPv4 addresses, and asks resolvectl to empty
 * systemd-resolved's cache. Lookups go through getaddrinfo limited to AF_INET, and a unique_ptr
 * deleter frees the list on every return after success. The flush runs a child with its output
 * discarded, waits a bounded time, and ends the child when that time runs out.
 */
#include "platform/Dns.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

#include "platform/Process.h"

namespace plat {
namespace {

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

bool ResolveIpv4(const std::string& hostName, std::vector<uint32_t>& addresses) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  if (getaddrinfo(hostName.c_str(), nullptr, &hints, &raw) != 0) return false;
  const std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  for (const addrinfo* entry = list.get(); entry; entry = entry->ai_next) {
    // The family and length are checked before the cast, so a short or foreign address record is
    // never read as a sockaddr_in.
    if (entry->ai_family != AF_INET || !entry->ai_addr || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
    addresses.push_back(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
  }
  // Addresses are appended, so anything already in the vector stays and also makes the result
  // true.
  return !addresses.empty();
}

DnsFlushResult FlushDnsCache(int timeoutMs, int& exitCode) {
  exitCode = -1;
  SpawnOptions options;
  options.stdoutPath = "/dev/null";
  const pid_t pid = Spawn({"resolvectl", "flush-caches"}, options);
  // No pid means the program could not be started at all, for example when resolvectl is not
  // installed.
  if (pid <= 0) return DNS_FLUSH_UNAVAILABLE;
  if (!WaitForExit(pid, timeoutMs, exitCode)) {
    Terminate(pid);
    return DNS_FLUSH_TIMEOUT;
  }
  return exitCode == 0 ? DNS_FLUSHED : DNS_FLUSH_FAILED;
}

}  // namespace plat
