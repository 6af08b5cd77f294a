// The engine case format: what it accepts, what it refuses and why, and how an outcome is
// compared with a case.
#include "engine-case/EngineCase.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using enginecase::EngineCase;
using enginecase::Outcome;
using enginecase::ParseEngineCase;

// The smallest [sim] block that parses: one listener named edge, which FirstListener then reports.
const std::string kSim = "[sim]\n[listener edge]\naddress = 127.0.0.1\n";
// The smallest [expect] block. Together with kSim and a [package] size it makes a case that
// parses, so each refusal row below changes just one thing.
const std::string kExpect = "[expect]\nstatus = 0\nends = 0\nfile = whole\n";

TEST(EngineCase, ReadsEverySectionAndKeepsTheSimLinesAsTheyStand) {
  // Padding around keys and values is trimmed ("  segments = 16 "). A value may itself hold '='
  // (log = a = b keeps "a = b"), and repeated log keys pile up in order. The comment before
  // [package] is dropped, but lines after [sim], the comment included, are kept verbatim.
  const EngineCase c = ParseEngineCase(
      "edge", "# a comment\n[package]\nsize = 4096\nseed = 9\nmd5 = no\n" + kSim + "# kept for maker-sim\n" +
                  "[config]\n  segments = 16 \nconcurrency=4\n[expect]\nstatus = 11\nends = 11  11\nfile = none\n"
                  "trailer = kept\nthreads = 24 12\nwaits = 1000 2000\nlog = a = b\nlog = second\n"
                  "last_get_ranged = no\n");
  ASSERT_EQ(c.error, "");
  EXPECT_EQ(c.name, "edge");
  EXPECT_EQ(c.size, 4096);
  EXPECT_EQ(c.seed, 9u);
  EXPECT_FALSE(c.md5);
  // config is true because [config] gave both segments and concurrency.
  EXPECT_TRUE(c.config);
  EXPECT_EQ(c.segments, 16);
  EXPECT_EQ(c.concurrency, 4);
  EXPECT_EQ(c.expect.status, 11);
  EXPECT_EQ(c.expect.ends, (std::vector<int32_t>{11, 11}));
  EXPECT_EQ(c.expect.file, "none");
  EXPECT_EQ(c.expect.trailer, "kept");
  EXPECT_EQ(c.expect.threads, (std::vector<int32_t>{24, 12}));
  EXPECT_EQ(c.expect.waits, (std::vector<int32_t>{1000, 2000}));
  EXPECT_EQ(c.expect.logs, (std::vector<std::string>{"a = b", "second"}));
  EXPECT_EQ(c.expect.lastGetRanged, "no");
  EXPECT_EQ(c.sim, "[listener edge]\naddress = 127.0.0.1\n# kept for maker-sim\n");
  EXPECT_EQ(enginecase::FirstListener(c), "edge");
  // SimScenario appends a generated file block built from the package's size and seed to the sim
  // lines, serving it at /pkg/app.bin.
  EXPECT_EQ(enginecase::SimScenario(c),
            "[listener edge]\naddress = 127.0.0.1\n# kept for maker-sim\n"
            "[file /pkg/app.bin]\ngenerate = 4096\nseed = 9\n");
}

TEST(EngineCase, RefusesWhatItCannotHonourAndSaysWhere) {
  // A valid two-line package section, so in every row it prefixes, the flaw's line number counts
  // these two lines first.
  const std::string package = "[package]\nsize = 10\n";
  struct Row {
    const char* name;
    std::string text;
    std::string error;  // the start of the reason
  };
  const Row rows[] = {
      {"unknown section", "[packages]\n" + kExpect + kSim, "line 1: unknown section [packages]"},
      {"line without =", package + "size 10\n" + kExpect + kSim, "line 3: not a key: size 10"},
      {"unknown key", package + "name = x\n" + kExpect + kSim, "line 3: unknown key or bad value: name = x"},
      {"key of another section", package + "status = 0\n" + kExpect + kSim, "line 3: unknown key"},
      {"size not a number", "[package]\nsize = 10k\n" + kExpect + kSim, "line 2: unknown key or bad value"},
      {"size zero", "[package]\nsize = 0\n" + kExpect + kSim, "line 2: unknown key or bad value"},
      {"negative connections", package + "[config]\nsegments = 4\nconcurrency = -1\n" + kExpect + kSim,
       "line 5: unknown key or bad value"},
      {"ends empty", package + "[expect]\nends =\n", "line 4: unknown key or bad value"},
      {"ends with a word", package + "[expect]\nends = 0 three\n", "line 4: unknown key or bad value"},
      {"file neither whole nor none", package + "[expect]\nfile = some\n", "line 4: unknown key or bad value"},
      {"key before any section", "size = 10\n" + kExpect + kSim, "line 1: unknown key"},
      {"no expectation", package + kSim, "needs package.size, expect.status"},
      {"no sim", package + kExpect, "needs package.size"},
      {"no listener", package + kExpect + "[sim]\n[fault]\nrate = 1\n", "[sim] has no listener"},
      {"config half given", package + kExpect + "[config]\nsegments = 4\n" + kSim,
       "[config] needs segments and concurrency"},
      {"kill without a share", package + kExpect + "[kill]\nin = trailer\n" + kSim, "[kill] needs at"},
      {"kill at the end", package + kExpect + "[kill]\nat = 100\n" + kSim, "line 8: unknown key or bad value"},
      {"kill somewhere else", package + kExpect + "[kill]\nat = 30\nin = tail\n" + kSim,
       "line 9: unknown key or bad value"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const EngineCase c = ParseEngineCase("bad", row.text);
    // rfind from position 0 checks that the error begins with the row's text, so each row pins
    // only the start of the reason.
    EXPECT_EQ(c.error.rfind(row.error, 0), 0u) << c.error;
  }
  // An unreadable file is reported with its path and no line number.
  EXPECT_EQ(enginecase::ReadEngineCase("/nonexistent/x.case").error, "cannot read /nonexistent/x.case");
}

TEST(EngineCase, NamesEveryWayAnOutcomeDiffers) {
  const EngineCase c = ParseEngineCase(
      "c", "[package]\nsize = 10\n" + kSim +
               "[expect]\nstatus = 11\nends = 11 11\nfile = none\nthreads = 24 12\nwaits = 1000\n"
               "log = MD5 mismatch\nlast_get_ranged = no\n");
  ASSERT_EQ(c.error, "");
  // An outcome that matches every expectation yields an empty list of differences.
  Outcome as;
  as.status = 11;
  as.ends = {11, 11};
  as.threads = {24, 12};
  as.waits = std::vector<int32_t>{1000};
  as.file = "none";
  as.trailer = "none";
  // A log matches when it holds the expected text anywhere, not only when it is equal to it.
  as.log = "... MD5 mismatch ...";
  as.lastGetRanged = false;
  EXPECT_TRUE(enginecase::Differences(c, as).empty());

  // What a runner cannot see is not held against the outcome.
  Outcome unseen = as;
  // An empty optional means the runner did not observe that value, and Differences skips it
  // instead of counting it as a mismatch.
  unseen.waits.reset();
  unseen.log.reset();
  unseen.lastGetRanged.reset();
  EXPECT_TRUE(enginecase::Differences(c, unseen).empty());

  Outcome off;
  off.status = 0;
  off.ends = {3, 0};
  off.threads = {24};
  // An empty waits vector is observed, so it differs from 1000 and is printed as (none).
  off.waits = std::vector<int32_t>{};
  off.file = "wrong";
  off.trailer = "broken";
  off.log = "";
  off.lastGetRanged = true;
  // One message per mismatch, in a fixed order from status to last_get_ranged; a threads list
  // shorter than expected is reported like any other mismatch.
  EXPECT_EQ(enginecase::Differences(c, off), (std::vector<std::string>{
                                                 "status 0, expected 11",
                                                 "attempts ended 3 0, expected 11 11",
                                                 "attempts ran 24 connections, expected 24 12",
                                                 "waits (none) ms, expected 1000",
                                                 "file wrong, expected none",
                                                 "temporary file broken, expected none",
                                                 "log lacks \"MD5 mismatch\"",
                                                 "last GET asked for a range, expected the whole file",
                                             }));
}

TEST(EngineCase, AKilledFirstRunIsReadAndItsResumeCompared) {
  const EngineCase c = ParseEngineCase("k", "[package]\nsize = 1000\n" + kExpect + "[kill]\nat = 30\nin = trailer\n"
                                            "cached = 20\n" + kSim);
  ASSERT_EQ(c.error, "");
  // at and cached are percentages of the package size; in = trailer sets inTrailer.
  EXPECT_EQ(c.kill.atPercent, 30);
  EXPECT_TRUE(c.kill.inTrailer);
  EXPECT_EQ(c.kill.cachedPercent, 20);
  // With no [kill] section, atPercent tests false, which is how Differences knows not to demand a
  // kill.
  EXPECT_FALSE(ParseEngineCase("n", "[package]\nsize = 1000\n" + kExpect + kSim).kill.atPercent);

  Outcome base;
  base.status = 0;
  base.ends = {0};
  base.file = "whole";
  base.trailer = "none";
  // The killed run kept [0, 299] and [500, 799]: 600 bytes.
  Outcome::AfterKill as;
  // 137 is 128 + 9, the status a shell reports for a process ended by SIGKILL (signal 9).
  as.exitCode = 137;
  // left lists the inclusive byte ranges still missing after the kill. 1000 bytes minus the 200 +
  // 200 missing leaves the 600 that cachedLogged must equal.
  as.left = std::vector<std::pair<int64_t, int64_t>>{{300, 499}, {800, 999}};
  as.cachedLogged = 600;
  // Every asked range lies inside a missing one; the open-ended range from 800 reaches the end of
  // the file.
  as.rangesAsked = {"bytes=300-399", "bytes=400-499", "bytes=800-"};
  struct Row {
    const char* name;
    std::function<void(Outcome::AfterKill&)> change;
    std::vector<std::string> differences;
  };
  // Each row changes one field of a passing kill and names exactly the differences that change
  // causes. "asked for kept bytes" gets one message per offending range: 300-500 reaches kept byte
  // 500, and 0- starts in kept bytes. An empty range header counts as a request for the whole
  // file, not a range.
  const Row rows[] = {
      {"as expected", [](Outcome::AfterKill&) {}, {}},
      {"ended by itself", [](Outcome::AfterKill& k) { k.exitCode = 0; },
       {"the first run ended with 0, not by SIGKILL"}},
      {"no trailer", [](Outcome::AfterKill& k) { k.left.reset(); }, {"the killed run left no readable trailer"}},
      {"no resume logged", [](Outcome::AfterKill& k) { k.cachedLogged.reset(); },
       {"the resumed run logged no cached bytes"}},
      {"resumed from something else", [](Outcome::AfterKill& k) { k.cachedLogged = 0; },
       {"the resumed run logged cached=0, the trailer left 600"}},
      {"kept too little",
       [](Outcome::AfterKill& k) {
         // Only 100 bytes kept is below 20% of 1000 (200). The cached count and the asked range
         // agree with it, so the share check is the only failure.
         k.left = std::vector<std::pair<int64_t, int64_t>>{{0, 899}};
         k.cachedLogged = 100;
         k.rangesAsked = {"bytes=0-899"};
       },
       {"the killed run kept 100 bytes, less than 20% of the package"}},
      {"asked for kept bytes", [](Outcome::AfterKill& k) { k.rangesAsked = {"bytes=300-500", "bytes=0-"}; },
       {"the resumed run asked for bytes=300-500, bytes the killed run had kept",
        "the resumed run asked for bytes=0-, bytes the killed run had kept"}},
      {"asked for the whole file", [](Outcome::AfterKill& k) { k.rangesAsked = {""}; },
       {"the resumed run asked for \"\", not a range"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row starts from the same passing outcome and kill, so its expected list holds only
    // what its own change breaks.
    Outcome o = base;
    Outcome::AfterKill k = as;
    row.change(k);
    o.kill = k;
    EXPECT_EQ(enginecase::Differences(c, o), row.differences);
  }
  // A runner that played no kill is not held to one.
  EXPECT_TRUE(enginecase::Differences(c, base).empty());
}

}  // namespace
