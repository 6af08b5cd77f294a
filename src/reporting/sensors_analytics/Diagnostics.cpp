/*
 * Writes warnings to standard error and debug lines to standard output, each with its newline in
 * one write and flushed at once.
 */
#include "reporting/sensors_analytics/Diagnostics.h"

#include <cstdio>

namespace sensors_analytics {
namespace {

void WriteLine(FILE* stream, const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void Warn(const std::string& line) { WriteLine(stderr, line); }

void DebugLine(const std::string& line) { WriteLine(stdout, line); }

}  // namespace sensors_analytics
