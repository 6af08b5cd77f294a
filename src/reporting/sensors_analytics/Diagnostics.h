#pragma once
// Where the analytics client's own messages go: warnings to standard error, debug lines to
// standard output. Neither reaches the log file; the caller logs what it needs.
#include <string>

namespace sensors_analytics {

// One line, written with one call so lines from two threads do not mix.
void Warn(const std::string& line);
void DebugLine(const std::string& line);

}  // namespace sensors_analytics
