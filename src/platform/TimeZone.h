#pragma once
// The local time zone as the system's time-zone information gives it: the standard offset,
// without daylight saving, whatever the season.
#include <ctime>

namespace plat {

// Seconds east of UTC of the local zone's standard time at the moment now. When now falls
// in daylight-saving time, the offset of the nearest standard-time moment of that year
// (the first of January or of July, whichever is not in daylight-saving time) is taken.
long StandardUtcOffsetSeconds(std::time_t now);

}  // namespace plat
