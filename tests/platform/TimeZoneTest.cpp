#include "platform/TimeZone.h"

#include <gtest/gtest.h>

#include "support/LocalZone.h"

namespace {

std::time_t Utc(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  return timegm(&tm);
}

// The standard offset in summer and in winter, north and south, whole and half hours.
TEST(StandardUtcOffset, SummerTimeNeverShiftsIt) {
  struct Case {
    const char* tz;
    long standard;
  } cases[] = {
      {"UTC0", 0},
      {"CST-8", 8 * 3600},
      {"IST-5:30", 5 * 3600 + 1800},
      {"NST+3:30", -(3 * 3600 + 1800)},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 3600},
      {"EST5EDT,M3.2.0,M11.1.0", -5 * 3600},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 10 * 3600},  // summer in January
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", 10 * 3600 + 1800},
      {"XST-1XDT,J1/0,J365/25", 3600},  // summer time all year
  };
  for (const Case& c : cases) {
    qevtest::LocalZone zone(c.tz);
    for (const std::time_t when : {Utc(2024, 1, 15), Utc(2024, 7, 15), Utc(2025, 3, 31), Utc(2025, 10, 6)}) {
      EXPECT_EQ(plat::StandardUtcOffsetSeconds(when), c.standard) << c.tz << " at " << when;
    }
  }
}

}  // namespace
