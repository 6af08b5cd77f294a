// qev-fetch as a program: its exit codes, the bytes it leaves, and an interrupted download
// that a second run finishes, against the loopback simulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/CResumeTrailer.h"
#include "engine/Md5.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/TextConv.h"
#include "support/MakerSim.h"
#include "support/Sandbox.h"
#include "support/WaitUntil.h"

namespace {

using qevtest::MakerSim;
using qevtest::RunResult;

// Seed and size of the generated package. Scenario and PackageMd5 both read them, so the expected
// MD5 always follows the bytes that are served.
constexpr uint64_t kSeed = 21;
constexpr int64_t kSize = 2000000;
// The terminated-run test waits until progress shows twice this: one stalled range each.
constexpr int64_t kStallAfter = 65536;  // bytes a stalled answer sends first

// Builds the simulator config as a loopback listener named cdn, then any extra sections (faults,
// routes), then the generated package. Scenario() alone yields a 2000000-byte file with seed 21 at
// /pkg/app.bin.
std::string Scenario(const std::string& extra = "") {
  return "[listener cdn]\naddress = 127.0.0.1\n" + extra + "[file /pkg/app.bin]\ngenerate = " +
         std::to_string(kSize) + "\nseed = " + std::to_string(kSeed) + "\n";
}

// Regenerates the whole package in memory, from offset 0 over kSize bytes. Its MD5 is what a
// correct download must leave on disk.
std::string PackageMd5() {
  const std::string bytes = MakerSim::GeneratedBytes(kSeed, 0, static_cast<size_t>(kSize));
  return ns_KDL::Md5OfBytes(bytes.data(), bytes.size());
}

using qevtest::WaitUntil;

// The largest downloaded count qev-fetch's progress lines ("D/SIZE bytes") have shown.
int64_t ShownBytes(const std::string& err) {
  // Finds every "/2000000 bytes" and walks back over the digits before it. For "65536/2000000
  // bytes … 131072/2000000 bytes" the result is 131072. A marker with no digits in front is
  // skipped, and text with no marker gives 0.
  const std::string marker = "/" + std::to_string(kSize) + " bytes";
  int64_t shown = 0;
  for (size_t at = err.find(marker); at != std::string::npos; at = err.find(marker, at + 1)) {
    size_t begin = at;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(err[begin - 1]))) --begin;
    // Keeps the largest count, so a smaller one printed later does not lower the result.
    if (begin < at) shown = std::max<int64_t>(shown, std::stoll(err.substr(begin, at - begin)));
  }
  return shown;
}

// Each test gets its own sandbox and simulator.
class QevFetchTest : public ::testing::Test {
 protected:
  qevtest::Sandbox box;
  MakerSim sim;
  // Members are built in declaration order, so box must stay above folder and file, which derive
  // their paths from it.
  std::string folder = box.Path("/var/cache/dl");
  std::string file = folder + "/app.bin";

  // A fatal assertion inside a helper returns only from the helper itself.
  void StartSim(const std::string& extra = "") { ASSERT_TRUE(sim.Start(Scenario(extra))) << sim.Error(); }
  std::string Url() const { return sim.BaseUrl("cdn") + "/pkg/app.bin"; }
  // Arguments come out as program, options, URL, folder; the URL and destination folder are always
  // the last two positionals.
  std::vector<std::string> Args(const std::vector<std::string>& options) const {
    std::vector<std::string> argv = {qevtest::BinPath("qev-fetch")};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(Url());
    argv.push_back(folder);
    return argv;
  }
  RunResult Fetch(const std::vector<std::string>& options) const { return qevtest::RunProgram(Args(options)); }
  // Tests search this log for the engine's own messages, which do not reach stderr.
  std::string LogText() const { return box.ReadFile("/tmp/Corvane/QEV/qev-fetch.log"); }
  std::string FileMd5() const { return ns_KDL::Md5OfFile(file); }
};

// The first run verifies against the MD5, prints the final path on stdout and leaves no temporary
// file. A second run with the same MD5 exits 1.
TEST_F(QevFetchTest, DownloadsVerifiedThenFindsTheFilePresent) {
  StartSim();
  const RunResult first = Fetch({"--md5", PackageMd5()});
  ASSERT_EQ(0, first.exitCode) << first.err;
  EXPECT_EQ(file + "\n", first.out);
  EXPECT_EQ(PackageMd5(), FileMd5());
  EXPECT_FALSE(plat::PathExists(file + ".~P2S"));
  EXPECT_NE(std::string::npos, LogText().find("[INFO] multi, download success."));

  // Requests recorded after this index belong to the second run. Non-GET requests are allowed
  // there, but none may fetch bytes.
  const size_t requestsBefore = sim.Requests().size();
  const RunResult second = Fetch({"--md5", PackageMd5()});
  EXPECT_EQ(1, second.exitCode) << second.err;
  EXPECT_NE(std::string::npos, second.err.find("already present"));
  EXPECT_NE(std::string::npos, LogText().find("[INFO] multi, is already downloaded."));
  for (size_t i = requestsBefore; i < sim.Requests().size(); ++i) EXPECT_NE("GET", sim.Requests()[i].method);
}

// The two options must show up in the engine log as weak-network mode with the same counts.
TEST_F(QevFetchTest, WeakNetworkOptionsReachTheEngine) {
  StartSim();
  const RunResult r = Fetch({"--segments", "3", "--concurrency", "2"});
  ASSERT_EQ(0, r.exitCode) << r.err;
  EXPECT_EQ(PackageMd5(), FileMd5());
  EXPECT_NE(std::string::npos,
            LogText().find("weak network mode enabled for pid=[1], flags=[0x0001], segments=[3], maxConcurrent=[2]."));
}

// The exit code is the download's final status; a package the server does not have fails
// its size query (status 5) after ten tries, without the waits of whole attempts.
TEST_F(QevFetchTest, MissingPackageEndsWithStatus5) {
  // A route answers 404 for the missing package. The run is given 60000 ms, so all tries must end
  // well inside that.
  StartSim("[route ANY /pkg/gone.bin]\nstatus = 404\n");
  const RunResult r = qevtest::RunProgram(
      {qevtest::BinPath("qev-fetch"), sim.BaseUrl("cdn") + "/pkg/gone.bin", folder}, {}, 60000);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(5, r.exitCode) << r.err;
  // A failed size query leaves neither the final file nor its temporary file.
  EXPECT_FALSE(plat::PathExists(folder + "/gone.bin"));
  EXPECT_FALSE(plat::PathExists(folder + "/gone.bin.~P2S"));
}

// Killed outright (no chance to write anything at the end), the download still resumes: the
// periodic trailer is on disk, and the next run fetches only what it lists.
TEST_F(QevFetchTest, KilledRunResumesFromThePeriodicTrailer) {
  // 48 MiB package; each of the first two GET answers sends 18 MiB and then stalls for 60 seconds.
  // This keeps the process mid-download long enough for a periodic trailer to be written.
  constexpr int64_t kBig = 48 * 1024 * 1024;
  constexpr int64_t kBefore = 18 * 1024 * 1024;  // each of two answers sends this, then stalls
  const std::string scenario = "[listener cdn]\naddress = 127.0.0.1\n[file /pkg/big.bin]\ngenerate = " +
                               std::to_string(kBig) + "\nseed = 3\n[fault]\nmethod = GET\nstall_after = " +
                               std::to_string(kBefore) + "\nstall = 60\ntimes = 2\n";
  ASSERT_TRUE(sim.Start(scenario)) << sim.Error();
  const std::string bytes = MakerSim::GeneratedBytes(3, 0, static_cast<size_t>(kBig));
  const std::string md5 = ns_KDL::Md5OfBytes(bytes.data(), bytes.size());
  const std::string url = sim.BaseUrl("cdn") + "/pkg/big.bin";
  const std::string temp = folder + "/big.bin.~P2S";
  // Spawned rather than run to completion, so the test can kill it mid-download.
  const pid_t pid = plat::Spawn({qevtest::BinPath("qev-fetch"), "--segments", "2", "--concurrency", "2", url, folder});
  ASSERT_GT(pid, 0);
  // Wait for the first periodic trailer: the file is longer than the package from then on.
  const bool trailer = WaitUntil(
      [&] {
        // ReadTrailer's ranges output is not used. Only its success, together with the file having
        // grown past kBig, signals a trailer on disk.
        std::map<int64_t, int64_t> ranges;
        return plat::FileSize(temp) > kBig && ns_KDL::CResumeTrailer::ReadTrailer(plat::Utf8ToWide(temp), kBig, ranges);
      },
      60000);
  // SIGKILL gives the program no chance to write anything, so only what was written periodically
  // survives. The trailer assertion comes after reaping, so a failure does not leave the child
  // running.
  kill(pid, SIGKILL);
  int exitCode = -1;
  ASSERT_TRUE(plat::WaitForExit(pid, 20000, exitCode));
  ASSERT_TRUE(trailer) << LogText();

  const RunResult again = qevtest::RunProgram(
      {qevtest::BinPath("qev-fetch"), "--segments", "2", "--concurrency", "2", "--md5", md5, url, folder}, {}, 60000);
  ASSERT_EQ(0, again.exitCode) << again.err;
  EXPECT_EQ(md5, ns_KDL::Md5OfFile(folder + "/big.bin"));
  const std::string log = LogText();
  // The resumed run logs total and cached. Cached above zero shows it reused bytes instead of
  // starting over; the +8 skips "cached=[".
  const size_t at = log.find("[INFO] multi, total=[" + std::to_string(kBig) + "], cached=[");
  ASSERT_NE(std::string::npos, at) << log;
  EXPECT_GT(std::stoll(log.substr(log.find("cached=[", at) + 8)), 0);
}

// Interrupted with SIGTERM while the first segments stall, the download keeps its temporary
// file; the next run resumes from it and finishes.
TEST_F(QevFetchTest, TerminatedRunLeavesItsTemporaryFileAndTheNextResumes) {
  // Each of the first two GETs for app.bin sends 65536 bytes and then stalls for 8 seconds.
  StartSim("[fault]\npath = /pkg/app.bin\nmethod = GET\nstall_after = " + std::to_string(kStallAfter) +
           "\nstall = 8\ntimes = 2\n");
  const std::string errPath = box.Path("/fetch.err");
  // Runs through sh with exec, so the spawned pid is qev-fetch itself and stderr lands in a file
  // the test can poll. Each argument is single-quoted.
  std::string command = "exec";
  for (const std::string& a : Args({"--segments", "2", "--concurrency", "2"})) command += " '" + a + "'";
  command += " 2>'" + errPath + "' >/dev/null";
  const pid_t pid = plat::Spawn({"/bin/sh", "-c", command});
  ASSERT_GT(pid, 0);

  // Half-way: both ranges have sent what they send before stalling.
  const bool running = WaitUntil([&] { return ShownBytes(box.ReadFile("/fetch.err")) >= 2 * kStallAfter; });
  int exitCode = -1;
  // Terminates the child before the fatal assertion below, which would otherwise return and leave
  // it running.
  if (!running) plat::Terminate(pid);
  ASSERT_TRUE(running) << box.ReadFile("/fetch.err");
  ASSERT_EQ(0, kill(pid, SIGTERM));
  ASSERT_TRUE(plat::WaitForExit(pid, 20000, exitCode));
  // The run's final status must reach its exit code even when stopped by a signal.
  EXPECT_EQ(13, exitCode) << box.ReadFile("/fetch.err");
  EXPECT_NE(std::string::npos, box.ReadFile("/fetch.err").find("qev-fetch: stopped; the next run resumes with "))
      << box.ReadFile("/fetch.err");
  EXPECT_TRUE(plat::IsRegularFile(file + ".~P2S"));
  EXPECT_FALSE(plat::PathExists(file));

  // Requests before this index were made by the terminated run.
  const size_t firstRunRequests = sim.Requests().size();
  const RunResult again = Fetch({"--segments", "2", "--concurrency", "2", "--md5", PackageMd5()});

  ASSERT_EQ(0, again.exitCode) << again.err;
  EXPECT_EQ(PackageMd5(), FileMd5());
  EXPECT_FALSE(plat::PathExists(file + ".~P2S"));
  EXPECT_NE(std::string::npos, LogText().find("[INFO] multi, resume download."));
  // What the first run received is not asked for again.
  const std::vector<qevtest::RecordedRequest> requests = sim.Requests();
  std::vector<std::string> firstStarts;
  for (size_t i = 0; i < requests.size(); ++i) {
    const std::string range = requests[i].Header("Range");
    if (range.empty()) continue;
    // Keeps the header up to and including the dash, so only start offsets are compared:
    // "bytes=65536-999999" becomes "bytes=65536-". A value with no dash gives an empty string.
    const std::string start = range.substr(0, range.find('-') + 1);
    if (i < firstRunRequests) {
      firstStarts.push_back(start);
    } else {
      EXPECT_EQ(firstStarts.end(), std::find(firstStarts.begin(), firstStarts.end(), start)) << range;
    }
  }
  // With two segments, the first run asked for exactly two ranges.
  EXPECT_EQ(2u, firstStarts.size());
}

// Stopped on a disk with no room left for the resume information: the closing message says
// that the next run starts over instead of promising a resume.
TEST_F(QevFetchTest, StoppedOnAFullDiskSaysTheNextRunStartsOver) {
  const std::string disk = box.Path("/full-disk");
  ASSERT_TRUE(plat::CreateFolderTree(disk + "/"));
  // Mounting needs privileges; without them the test is skipped rather than failed.
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0) {
    GTEST_SKIP() << "needs the right to mount a tmpfs: " << std::strerror(errno);
  }
  // The package fills the disk to its last page: no trailer fits behind it.
  constexpr int64_t kFull = 2 * 1024 * 1024;
  const std::string scenario = "[listener cdn]\naddress = 127.0.0.1\n[fault]\nmethod = GET\nstall_after = 65536\n"
                               "stall = 30\n[file /pkg/full.bin]\ngenerate = " + std::to_string(kFull) + "\nseed = 4\n";
  // Unmounts before failing so the tmpfs does not outlive the test.
  if (!sim.Start(scenario)) {
    ::umount2(disk.c_str(), MNT_DETACH);
    FAIL() << sim.Error();
  }
  const std::string errPath = box.Path("/full.err");
  const std::string command = "exec '" + qevtest::BinPath("qev-fetch") + "' --segments 2 --concurrency 2 '" +
                              sim.BaseUrl("cdn") + "/pkg/full.bin' '" + disk + "' 2>'" + errPath + "' >/dev/null";
  const pid_t pid = plat::Spawn({"/bin/sh", "-c", command});
  // At least three recorded requests is taken to mean the download is under way before the
  // interrupt.
  const bool started = pid > 0 && WaitUntil([&] { return sim.Requests().size() >= 3; });
  if (pid > 0) kill(pid, SIGINT);
  int exitCode = -1;
  const bool ended = pid > 0 && plat::WaitForExit(pid, 20000, exitCode);
  // Stderr and the exit status are collected first, and assertions wait until after umount2, so
  // the mount is released even when they fail.
  const std::string err = box.ReadFile("/full.err");
  ::umount2(disk.c_str(), MNT_DETACH);
  ASSERT_TRUE(started && ended) << err;
  EXPECT_EQ(13, exitCode) << err;
  EXPECT_NE(std::string::npos, err.find("qev-fetch: stopped; no resume information could be kept, the next run starts over"))
      << err;
  // No mention of resuming may appear anywhere in stderr.
  EXPECT_EQ(std::string::npos, err.find("resumes")) << err;
}

// Servers whose answers are not the bytes asked for once left exit 0 and a wrong file when no
// MD5 was given: now the task goes on with one whole-file transfer, asked for without a range.
TEST_F(QevFetchTest, ServersAnsweringOtherBytesNeverLeaveAWrongFile) {
  // Each case installs one GET fault: the whole body answers every range, bodies are offset by
  // 1000, or a 416 status is returned.
  const struct {
    const char* name;
    const char* fault;
  } cases[] = {
      {"whole file to every range", "[fault]\nmethod = GET\nignore_range = yes\n"},
      {"ranges shifted by 1000", "[fault]\nmethod = GET\nshift_range = 1000\n"},
      {"no ranges at all", "[fault]\nmethod = GET\nrange = yes\nstatus = 416\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's file, or the next run would find it already present and exit 1.
    std::remove(file.c_str());
    // Restarts the simulator with this case's fault before each run.
    StartSim(c.fault);
    const RunResult r = Fetch({});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(PackageMd5(), FileMd5());
    // The last request must be the whole-file transfer, which is sent without a Range header.
    EXPECT_EQ("", sim.Requests().back().Header("Range"));
  }
}

// Engine cases played by the real programs: maker-sim serves the case, qev-fetch takes its
// MD5 and config and says whether the download ended as the case expects.
TEST_F(QevFetchTest, PlaysEngineCasesServedByMakerSim) {
  const std::string cases = std::string(QEV_SOURCE_DIR) + "/tests/data/engine/";
  // Copies plain.case and changes its expected status and attempt-end count from 0 to 11, so a
  // successful download disagrees with the case. 10 and 8 are the lengths of "status = 0" and
  // "ends = 0".
  std::string expectsAFailure = qevtest::ReadSourceFile("tests/data/engine/plain.case");
  expectsAFailure.replace(expectsAFailure.find("status = 0"), 10, "status = 11");
  expectsAFailure.replace(expectsAFailure.find("ends = 0"), 8, "ends = 11");
  box.WriteFile("/expects-a-failure.case", expectsAFailure);
  struct Row {
    std::string path;
    int exitCode;
    std::vector<std::string> says;
    std::string logs;
  };
  // Each row gives the case file, the expected exit code, stderr lines that must appear, and one
  // log fragment.
  const Row rows[] = {
      {cases + "plain.case", 0, {"case plain: as expected"}, "[INFO] multi, download success."},
      // The case's config reaches the engine as weak-network mode.
      {cases + "dropped-connections.case",
       0,
       {"case dropped-connections: as expected"},
       "segments=[8], maxConcurrent=[8]."},
      {box.Path("/expects-a-failure.case"),
       1,
       {"case expects-a-failure: status 0, expected 11", "case expects-a-failure: attempts ended 0, expected 11"},
       "[INFO] qev-fetch, exit=[0]."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    ASSERT_TRUE(sim.StartCase(row.path)) << sim.Error();
    // Each row starts from an empty folder, so an earlier download is not found present.
    std::filesystem::remove_all(folder);
    // The case file reaches qev-fetch too, so it reads its MD5 and config from the same case the
    // simulator serves.
    const RunResult r = qevtest::RunProgram(
        {qevtest::BinPath("qev-fetch"), "--case", row.path, sim.BaseUrl("cdn") + "/pkg/app.bin", folder}, {}, 60000);
    EXPECT_EQ(row.exitCode, r.exitCode) << r.err;
    for (const std::string& line : row.says) EXPECT_NE(std::string::npos, r.err.find(line)) << r.err;
    EXPECT_NE(std::string::npos, LogText().find(row.logs));
  }
}

TEST_F(QevFetchTest, CredentialsInTheAddressAreNotLogged) {
  StartSim();
  const std::string plain = Url();
  const std::string withCredentials = "http://qev:s3cr3t-pw@" + plain.substr(7);
  const RunResult r = qevtest::RunProgram({qevtest::BinPath("qev-fetch"), withCredentials, folder});
  ASSERT_EQ(0, r.exitCode) << r.err;
  EXPECT_EQ(PackageMd5(), FileMd5());
  const std::string log = LogText();
  // The log must still show the address, with the credentials removed.
  EXPECT_NE(std::string::npos, log.find("url=[" + plain + "]")) << log;
  EXPECT_EQ(std::string::npos, log.find("s3cr3t-pw")) << log;
  EXPECT_EQ(std::string::npos, r.err.find("s3cr3t-pw")) << r.err;
}

// One rejected command line and the name used for its test instance.
struct BadLine {
  const char* name;
  std::vector<std::string> args;  // "URL" stands for the simulator's package address
};

// Each line is wrong in exactly one way; the rest uses valid placeholders, so only that fault can
// cause the refusal.
const BadLine kBadLines[] = {
    {"Nothing", {}},
    {"OnlyUrl", {"URL"}},
    {"ThreePositionals", {"URL", "/tmp/x", "more"}},
    {"UnknownOption", {"--fast", "URL", "/tmp/x"}},
    {"Md5TooShort", {"--md5", "ABC", "URL", "/tmp/x"}},
    {"Md5NotHex", {"--md5", std::string(32, 'G'), "URL", "/tmp/x"}},
    {"Md5ListWithEmptyEntry", {"--md5", std::string(32, 'A') + ",", "URL", "/tmp/x"}},
    {"Md5WithoutValue", {"URL", "/tmp/x", "--md5"}},
    {"SegmentsZero", {"--segments", "0", "URL", "/tmp/x"}},
    {"SegmentsNotANumber", {"--segments", "4x", "URL", "/tmp/x"}},
    {"ConcurrencyTooBig", {"--concurrency", "100000", "URL", "/tmp/x"}},
    {"UrlWithoutFileName", {"http://127.0.0.1:1/", "/tmp/x"}},
    {"UrlNotHttp", {"ftp://127.0.0.1/app.bin", "/tmp/x"}},
    {"UrlWithoutPath", {"http://127.0.0.1:1", "/tmp/x"}},
    {"UrlNameLeavesTheFolder", {"http://127.0.0.1:1/pkg/..", "/tmp/x"}},
    {"UrlPortTooBig", {"http://127.0.0.1:99999/app.bin", "/tmp/x"}},
    {"UrlWithoutHost", {"http:///app.bin", "/tmp/x"}},
    {"EmptyFolder", {"URL", ""}},
    {"CaseWithoutValue", {"URL", "/tmp/x", "--case"}},
    {"CaseMissing", {"--case", "/nonexistent/plain.case", "URL", "/tmp/x"}},
    {"KillAtZero", {"--kill-at", "0", "URL", "/tmp/x"}},
    {"KillAtTheEnd", {"--kill-at", "100", "URL", "/tmp/x"}},
    {"KillInTrailerWithoutShare", {"--kill-in-trailer", "URL", "/tmp/x"}},
};

// Reuses the fixture's sandbox and simulator for each bad-line parameter.
class QevFetchCommandLineTest : public QevFetchTest, public ::testing::WithParamInterface<BadLine> {};

TEST_P(QevFetchCommandLineTest, RefusedWith64BeforeAnyRequest) {
  StartSim();
  std::vector<std::string> argv = {qevtest::BinPath("qev-fetch")};
  // Replaces the placeholder with the simulator's real address, so only the tested fault is wrong.
  for (const std::string& a : GetParam().args) argv.push_back(a == "URL" ? Url() : a);
  const RunResult r = qevtest::RunProgram(argv);
  EXPECT_EQ(64, r.exitCode) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("usage: qev-fetch"));
  // The simulator must have seen no request, so the refusal happens before any network use.
  EXPECT_TRUE(sim.Requests().empty());
}

// Test instance names come from each case's name field.
INSTANTIATE_TEST_SUITE_P(Lines, QevFetchCommandLineTest, ::testing::ValuesIn(kBadLines),
                         [](const auto& info) { return std::string(info.param.name); });

// Needs no simulator, so it uses a plain test without the fixture.
TEST(QevFetchHelp, DocumentsTheExitCodes) {
  const RunResult r = qevtest::RunProgram({qevtest::BinPath("qev-fetch"), "--help"});
  EXPECT_EQ(0, r.exitCode);
  // The help text on stdout must list exit code 64.
  EXPECT_NE(std::string::npos, r.out.find("64 bad command line"));
}

}  // namespace
