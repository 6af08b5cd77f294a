#include "platform/TimeZone.h"

#include <initializer_list>

namespace plat {

long StandardUtcOffsetSeconds(std::time_t now) {
  std::tm local{};
  if (!localtime_r(&now, &local)) return 0;
  if (local.tm_isdst <= 0) return local.tm_gmtoff;
  // Southern zones keep summer time in January, northern ones in July: one of the two
  // dates is standard time.
  for (const int month : {0, 6}) {
    std::tm probe{};
    probe.tm_year = local.tm_year;
    probe.tm_mon = month;
    probe.tm_mday = 1;
    probe.tm_hour = 12;
    probe.tm_isdst = -1;
    const std::time_t t = mktime(&probe);
    std::tm seen{};
    if (t != static_cast<std::time_t>(-1) && localtime_r(&t, &seen) && seen.tm_isdst == 0) return seen.tm_gmtoff;
  }
  // Summer time the whole year: the zone's rule still names its standard offset.
  tzset();
  return -timezone;
}

}  // namespace plat
