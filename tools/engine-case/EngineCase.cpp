/*
 * Parses a case file into an EngineCase and compares a run's Outcome with it. ParseEngineCase
 * reads line by line: a section header sets the current section, each "key = value" goes through
 * Take as "section.key", and [sim] lines are copied as they stand until another of the format's
 * own sections starts. The first bad line sets error and ends parsing. After the loop the required
 * fields are checked in turn, and only the first one missing is reported. Differences then gives
 * one message per mismatch, and KillDifferences adds the resume checks for kill cases.
 */
#include "engine-case/EngineCase.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/TextConv.h"

namespace enginecase {

namespace {

// The whole text must be the number: "12x" and "" fail because from_chars must reach end; a
// leading '+' or space is refused, and a value out of T's range fails too.
template <typename T>
bool ParseNumber(const std::string& text, T& out) {
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && at == end;
}

// Splits on whitespace and appends to out, so a repeated key adds to the earlier list; "0 3 x"
// fails after 0 and 3 were already appended, and an empty value fails only when out is still
// empty.
template <typename T>
bool ParseNumbers(const std::string& text, std::vector<T>& out) {
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    T v{};
    if (!ParseNumber(word, v)) return false;
    out.push_back(v);
  }
  return !out.empty();
}

bool IsOneOf(const std::string& value, std::initializer_list<const char*> allowed) {
  for (const char* a : allowed) {
    if (value == a) return true;
  }
  return false;
}

// Matches the whole string with no trimming; inside [sim] it sees the raw line, so "[kill] " with
// a trailing space stays part of the scenario.
bool OwnSection(const std::string& line) {
  return line == "[package]" || line == "[config]" || line == "[expect]" || line == "[kill]" || line == "[sim]";
}

// Takes one "key = value" of the case's own sections; false when the key or value is not known.
bool Take(EngineCase& c, const std::string& where, const std::string& value) {
  Expectation& e = c.expect;
  // A size of 0 or less is refused here, so the later c.size <= 0 check fires only when
  // package.size never appeared.
  if (where == "package.size") return ParseNumber(value, c.size) && c.size > 0;
  if (where == "package.seed") return ParseNumber(value, c.seed);
  if (where == "package.md5" && IsOneOf(value, {"yes", "no"})) {
    c.md5 = value == "yes";
    return true;
  }
  if (where == "config.segments") return ParseNumber(value, c.segments) && c.segments > 0;
  if (where == "config.concurrency") return ParseNumber(value, c.concurrency) && c.concurrency > 0;
  if (where == "expect.status") return ParseNumber(value, e.status) && e.status >= 0;
  if (where == "expect.ends") return ParseNumbers(value, e.ends);
  if (where == "expect.threads") return ParseNumbers(value, e.threads);
  if (where == "expect.waits") return ParseNumbers(value, e.waits);
  if (where == "expect.log" && !value.empty()) {
    e.logs.push_back(value);
    return true;
  }
  if (where == "expect.file" && IsOneOf(value, {"whole", "none"})) {
    e.file = value;
    return true;
  }
  if (where == "expect.trailer" && IsOneOf(value, {"none", "kept"})) {
    e.trailer = value;
    return true;
  }
  // At must lie strictly between 0 and 100, which keeps 0 free to mean no kill.
  if (where == "kill.at") return ParseNumber(value, c.kill.atPercent) && c.kill.atPercent > 0 && c.kill.atPercent < 100;
  if (where == "kill.in" && IsOneOf(value, {"transfer", "trailer"})) {
    c.kill.inTrailer = value == "trailer";
    return true;
  }
  if (where == "kill.cached") {
    return ParseNumber(value, c.kill.cachedPercent) && c.kill.cachedPercent >= 0 && c.kill.cachedPercent < 100;
  }
  if (where == "expect.last_get_ranged" && IsOneOf(value, {"yes", "no"})) {
    e.lastGetRanged = value;
    return true;
  }
  // Reached both by unknown keys and by known keys whose value is outside their allowed set, such
  // as "md5 = maybe".
  return false;
}

std::string Join(const std::vector<int32_t>& values) {
  std::string out;
  // An empty list gives "(none)", so a message never ends on an empty field.
  for (int32_t v : values) out += (out.empty() ? "" : " ") + std::to_string(v);
  return out.empty() ? "(none)" : out;
}

}  // namespace

EngineCase ParseEngineCase(const std::string& name, const std::string& text) {
  EngineCase c;
  c.name = name;
  std::istringstream in(text);
  std::string line, section;
  bool sawSim = false;
  bool sawKill = false;
  const auto refuse = [&c](const std::string& why) {
    c.error = why;
    return c;
  };
  // Every line counts, blank, comment and [sim] lines included, so the number in a message is the
  // file's own line.
  for (int number = 1; std::getline(in, line); ++number) {
    // Inside [sim] every line is maker-sim's, up to one of this format's own sections.
    if (section == "sim" && !OwnSection(line)) {
      // Sim lines are kept untrimmed, with blank and '#' lines, so maker-sim gets them as written.
      c.sim += line + "\n";
      continue;
    }
    const std::string trimmed = plat::TrimAscii(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    const std::string at = "line " + std::to_string(number) + ": ";
    if (trimmed.front() == '[') {
      if (!OwnSection(trimmed)) return refuse(at + "unknown section " + trimmed);
      // Strips the brackets; OwnSection matched the whole trimmed line, so "[config]" gives
      // "config".
      section = trimmed.substr(1, trimmed.size() - 2);
      // Config records only that the section appeared, even empty, and that alone turns on the
      // segments and concurrency check below.
      c.config = c.config || section == "config";
      sawSim = sawSim || section == "sim";
      sawKill = sawKill || section == "kill";
      continue;
    }
    const size_t eq = trimmed.find('=');
    if (eq == std::string::npos) return refuse(at + "not a key: " + trimmed);
    const std::string where = section + "." + plat::TrimAscii(trimmed.substr(0, eq));
    if (!Take(c, where, plat::TrimAscii(trimmed.substr(eq + 1)))) {
      return refuse(at + "unknown key or bad value: " + trimmed);
    }
  }
  const Expectation& e = c.expect;
  // The checks run in this order and only the first failing one is kept; status < 0 means
  // expect.status never appeared, because Take refuses negatives.
  if (c.size <= 0 || e.status < 0 || e.ends.empty() || e.file.empty() || !sawSim) {
    c.error = "needs package.size, expect.status, expect.ends, expect.file and [sim]";
  } else if (FirstListener(c).empty()) {
    c.error = "[sim] has no listener";
  } else if (c.config && (c.segments <= 0 || c.concurrency <= 0)) {
    c.error = "[config] needs segments and concurrency";
  } else if (sawKill && c.kill.atPercent == 0) {
    c.error = "[kill] needs at";
  }
  return c;
}

EngineCase ReadEngineCase(const std::string& path) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path becomes the name.
  std::string name = path.substr(path.rfind('/') + 1);
  // The length must exceed 5, so a file named just ".case" keeps that as its name.
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".case") == 0) name.resize(name.size() - 5);
  std::ifstream in(path);
  if (!in) {
    EngineCase c;
    c.name = name;
    c.error = "cannot read " + path;
    return c;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return ParseEngineCase(name, text.str());
}

std::string SimScenario(const EngineCase& c) {
  return c.sim + "[file " + kPackagePath + "]\ngenerate = " + std::to_string(c.size) + "\nseed = " +
         std::to_string(c.seed) + "\n";
}

std::string FirstListener(const EngineCase& c) {
  const size_t open = c.sim.find("[listener ");
  if (open == std::string::npos) return "";
  const size_t close = c.sim.find(']', open);
  if (close == std::string::npos) return "";
  // 10 is the length of "[listener ", so the name is the text between it and the next ']',
  // trimmed.
  return plat::TrimAscii(c.sim.substr(open + 10, close - open - 10));
}

namespace {

// [first, last] of a "bytes=a-b" or "bytes=a-" header (last -1: open); false otherwise.
bool ParseRange(const std::string& header, int64_t& first, int64_t& last) {
  const std::string prefix = "bytes=";
  // Only the first number is required; "bytes=-500" fails on its empty first number, and
  // "bytes=0-1,5-6" fails because "1,5-6" is not a number.
  if (header.compare(0, prefix.size(), prefix) != 0) return false;
  const size_t dash = header.find('-', prefix.size());
  if (dash == std::string::npos || !ParseNumber(header.substr(prefix.size(), dash - prefix.size()), first)) {
    return false;
  }
  last = -1;
  return dash + 1 == header.size() || ParseNumber(header.substr(dash + 1), last);
}

void KillDifferences(const EngineCase& c, const Outcome::AfterKill& k, std::vector<std::string>& out) {
  // A wrong exit code is recorded but the trailer checks still run.
  if (k.exitCode != 128 + 9) out.push_back("the first run ended with " + std::to_string(k.exitCode) + ", not by SIGKILL");
  if (!k.left) {
    out.push_back("the killed run left no readable trailer");
    return;
  }
  int64_t missing = 0;
  // Ranges are inclusive: with size 1000 and [0, 99] and [500, 599] missing, 200 bytes are missing
  // and cached is 800.
  for (const auto& [start, end] : *k.left) missing += end - start + 1;
  const int64_t cached = c.size - missing;
  if (!k.cachedLogged) {
    out.push_back("the resumed run logged no cached bytes");
  } else if (*k.cachedLogged != cached) {
    out.push_back("the resumed run logged cached=" + std::to_string(*k.cachedLogged) + ", the trailer left " +
                  std::to_string(cached));
  }
  // Compares the share without division: cachedPercent 1 with size 1000 needs at least 10 cached
  // bytes.
  if (cached * 100 < static_cast<int64_t>(c.kill.cachedPercent) * c.size) {
    out.push_back("the killed run kept " + std::to_string(cached) + " bytes, less than " +
                  std::to_string(c.kill.cachedPercent) + "% of the package");
  }
  // Every byte asked for again was one the trailer called missing.
  for (const std::string& asked : k.rangesAsked) {
    int64_t first = 0, last = 0;
    if (!ParseRange(asked, first, last)) {
      out.push_back("the resumed run asked for \"" + asked + "\", not a range");
      continue;
    }
    // An open range runs to the package's last byte.
    if (last < 0) last = c.size - 1;
    bool inside = false;
    // A request must fit inside one single missing range; one spanning two adjacent missing ranges
    // counts as outside.
    for (const auto& [start, end] : *k.left) inside = inside || (first >= start && last <= end);
    if (!inside) out.push_back("the resumed run asked for " + asked + ", bytes the killed run had kept");
  }
}

}  // namespace

std::vector<std::string> Differences(const EngineCase& c, const Outcome& o) {
  const Expectation& e = c.expect;
  std::vector<std::string> out;
  if (o.status != e.status) out.push_back("status " + std::to_string(o.status) + ", expected " + std::to_string(e.status));
  if (o.ends != e.ends) out.push_back("attempts ended " + Join(o.ends) + ", expected " + Join(e.ends));
  // Ends and file are always compared; threads, waits and lastGetRanged only when the case lists
  // them, and waits and lastGetRanged also only when the runner saw them.
  if (!e.threads.empty() && o.threads != e.threads) {
    out.push_back("attempts ran " + Join(o.threads) + " connections, expected " + Join(e.threads));
  }
  if (!e.waits.empty() && o.waits && *o.waits != e.waits) {
    out.push_back("waits " + Join(*o.waits) + " ms, expected " + Join(e.waits));
  }
  if (o.file != e.file) out.push_back("file " + o.file + ", expected " + e.file);
  if (o.trailer != e.trailer) out.push_back("temporary file " + o.trailer + ", expected " + e.trailer);
  if (o.log) {
    // Each expected line is matched as a substring anywhere in the log, and only when the runner
    // captured a log.
    for (const std::string& line : e.logs) {
      if (o.log->find(line) == std::string::npos) out.push_back("log lacks \"" + line + "\"");
    }
  }
  if (!e.lastGetRanged.empty() && o.lastGetRanged && *o.lastGetRanged != (e.lastGetRanged == "yes")) {
    out.push_back(std::string("last GET ") + (*o.lastGetRanged ? "asked for a range" : "asked for the whole file") +
                  ", expected " + (e.lastGetRanged == "yes" ? "a range" : "the whole file"));
  }
  // Needs both the case's kill and the runner's kill outcome; without o.kill the resume checks are
  // skipped with no message.
  if (c.kill.atPercent > 0 && o.kill) KillDifferences(c, *o.kill, out);
  return out;
}

}  // namespace enginecase
