#pragma once
// The machine's name service: IPv4 lookups and its cache.
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// The IPv4 addresses (network byte order) the system resolver gives for a name; false
// when it gives none.
bool ResolveIpv4(const std::string& hostName, std::vector<uint32_t>& addresses);

// Results of FlushDnsCache.
enum DnsFlushResult { DNS_FLUSHED = 0, DNS_FLUSH_UNAVAILABLE = 1, DNS_FLUSH_FAILED = 2, DNS_FLUSH_TIMEOUT = 3 };

// Asks systemd-resolved, the cache most machines have, to drop its entries
// (`resolvectl flush-caches`), waiting at most timeoutMs. exitCode gets the program's.
DnsFlushResult FlushDnsCache(int timeoutMs, int& exitCode);

}  // namespace plat
