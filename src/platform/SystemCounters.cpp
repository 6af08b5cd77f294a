/*
 * Reads machine counters from Linux proc files, with file reading kept apart from the text parsers
 * so tests can feed text directly; a missing file, line or malformed number gives -1.
 */
#include "platform/SystemCounters.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace plat {
namespace {

std::string ReadProcFile(const char* path) {
  std::ifstream in(path);
  if (!in) return std::string();
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A decimal without sign, or -1.
int64_t ParseCount(const std::string& text) {
  // Accepts only digits, at most 19 of them; an empty word or one with a sign returns -1.
  if (text.empty() || text.size() > 19) return -1;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

}  // namespace

int64_t ParseMemAvailable(const std::string& meminfo) {
  std::istringstream in(meminfo);
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> w = Words(line);
    if (w.size() >= 2 && w[0] == "MemAvailable:") {
      const int64_t value = ParseCount(w[1]);
      if (value < 0) return -1;
      // The value is taken as bytes unless a "kB" unit follows, which multiplies it by 1024:
      // "MemAvailable: 2048 kB" gives 2097152.
      const bool kib = w.size() >= 3 && w[2] == "kB";
      return kib ? value * 1024 : value;
    }
  }
  return -1;
}

int64_t ParseTcpInSegs(const std::string& snmp) {
  // Two "Tcp:" lines: the column names, then the values.
  std::istringstream in(snmp);
  std::string line;
  std::vector<std::string> names;
  while (std::getline(in, line)) {
    std::vector<std::string> w = Words(line);
    if (w.empty() || w[0] != "Tcp:") continue;
    if (names.empty()) {
      names = std::move(w);
      continue;
    }
    // The value is found by the column position of "InSegs" in the names line; a values line
    // without that column ends the search with -1.
    for (size_t i = 1; i < names.size() && i < w.size(); ++i) {
      if (names[i] == "InSegs") return ParseCount(w[i]);
    }
    return -1;
  }
  return -1;
}

int64_t AvailablePhysicalMemory() { return ParseMemAvailable(ReadProcFile("/proc/meminfo")); }

int64_t TcpSegmentsReceived() { return ParseTcpInSegs(ReadProcFile("/proc/net/snmp")); }

}  // namespace plat
