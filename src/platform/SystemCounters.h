#pragma once
// Machine-wide counters the download engine adapts to.
#include <cstdint>
#include <string>

namespace plat {

// Bytes of physical memory available to new allocations ("MemAvailable" of /proc/meminfo);
// -1 when it cannot be read.
int64_t AvailablePhysicalMemory();

// TCP segments received by the machine so far ("InSegs" of the Tcp lines of
// /proc/net/snmp); -1 when it cannot be read.
int64_t TcpSegmentsReceived();

// The parsers behind both, for tests: the files' texts in, the values out (-1 when absent).
int64_t ParseMemAvailable(const std::string& meminfo);
int64_t ParseTcpInSegs(const std::string& snmp);

}  // namespace plat
