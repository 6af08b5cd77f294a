/*
 * Checks the parsers behind the memory and TCP counters on fixed kernel-style texts, then the live
 * counters on this machine. Each parser answers -1 when its field is missing or unreadable.
 */
#include "platform/SystemCounters.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemCounters, ParsesTheKernelTextsAndRefusesOthers) {
  EXPECT_EQ(plat::ParseMemAvailable("MemTotal: 100 kB\nMemFree:  5 kB\nMemAvailable:   2048 kB\n"),
            2048 * 1024);
  EXPECT_EQ(plat::ParseMemAvailable("MemTotal: 100 kB\n"), -1);
  EXPECT_EQ(plat::ParseMemAvailable("MemAvailable: x kB\n"), -1);
  const char* snmp =
      "Ip: Forwarding DefaultTTL\nIp: 1 64\n"
      "Tcp: RtoAlgorithm RtoMin RtoMax MaxConn ActiveOpens PassiveOpens AttemptFails EstabResets "
      "CurrEstab InSegs OutSegs\n"
      "Tcp: 1 200 120000 -1 10 20 0 0 3 987654 12345\n";
  // The expected 987654 stands tenth in the value line, as InSegs stands tenth in the header line,
  // and the Ip lines before it must be passed over.
  EXPECT_EQ(plat::ParseTcpInSegs(snmp), 987654);
  EXPECT_EQ(plat::ParseTcpInSegs("Tcp: InSegs\n"), -1);
  EXPECT_EQ(plat::ParseTcpInSegs(""), -1);
}

TEST(SystemCounters, ThisMachineHasBoth) {
  EXPECT_GT(plat::AvailablePhysicalMemory(), 0);
  EXPECT_GE(plat::TcpSegmentsReceived(), 0);
}

}  // namespace
