#pragma once
// One whole download described as data: the package maker-sim serves, the download config,
// the faults (a maker-sim scenario) and what the download must end with. The engine tests
// run every case in tests/data/engine/; maker-sim serves one with --case and qev-fetch
// downloads and checks one with --case. The format is described in tests/data/engine/README.md.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace enginecase {

// Every case's package is served at this path.
inline constexpr const char* kPackagePath = "/pkg/app.bin";
inline constexpr const char* kPackageName = "app.bin";

struct Expectation {
  int32_t status = -1;           // the task's end
  std::vector<int32_t> ends;     // every attempt's status, in order
  std::string file;              // "whole" (at its final name, right bytes) or "none"
  std::string trailer = "none";  // "kept": the temporary file stays with its resume trailer
  std::vector<int32_t> threads;  // the connections of each attempt; empty: not checked
  std::vector<int32_t> waits;    // the waits between attempts in ms; empty: not checked
  std::vector<std::string> logs; // lines the engine's log must contain
  std::string lastGetRanged;     // "yes", "no" or "" (not checked)
};

// A first run killed part-way (SIGKILL), which the case's download then resumes.
struct KillFirst {
  int32_t atPercent = 0;      // 0: no kill; else the share of the package that has arrived
  bool inTrailer = false;     // inside a periodic trailer write, once the bytes were synced
  int32_t cachedPercent = 1;  // the least share the resumed run must find cached
};

struct EngineCase {
  std::string name;  // the file's name without ".case"
  int64_t size = 0;
  uint64_t seed = 0;
  bool md5 = true;  // the download is given the package's MD5
  bool config = false;
  int32_t segments = 0, concurrency = 0;
  Expectation expect;
  KillFirst kill;
  std::string sim;    // maker-sim scenario lines; the first listener is the one the address names
  std::string error;  // why the file was refused; empty when it is usable
};

EngineCase ReadEngineCase(const std::string& path);
EngineCase ParseEngineCase(const std::string& name, const std::string& text);

// The whole maker-sim scenario: the case's listeners and faults and the package.
std::string SimScenario(const EngineCase& c);
// The listener the download's address names.
std::string FirstListener(const EngineCase& c);

// What a run of a case gave. What a runner cannot see stays empty and is not compared.
struct Outcome {
  int32_t status = -1;
  std::vector<int32_t> ends;
  std::vector<int32_t> threads;
  std::optional<std::vector<int32_t>> waits;
  std::string file;     // "whole", "wrong" (there, but not the package) or "none"
  std::string trailer;  // "none", "kept" or "broken" (a temporary file without a readable trailer)
  std::optional<std::string> log;
  std::optional<bool> lastGetRanged;

  // Kill cases only: the killed run and what the next one asked for.
  struct AfterKill {
    int exitCode = -1;                      // of the killed run: 128 + 9 when SIGKILL ended it
    std::optional<std::vector<std::pair<int64_t, int64_t>>> left;  // its trailer; none unreadable
    std::optional<int64_t> cachedLogged;    // "cached=[N]" of the resumed run's log
    std::vector<std::string> rangesAsked;   // the Range header of each GET of the resumed run
  };
  std::optional<AfterKill> kill;
};

// One line per way the outcome differs from the case; empty when it is as expected.
std::vector<std::string> Differences(const EngineCase& c, const Outcome& o);

}  // namespace enginecase
