// Packed installers that crash in a sandbox: the dump beside the installer, the location of
// the fault, the track report and the crash event, and the process's end by the signal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>

#include "support/MakerSim.h"
#include "support/Sandbox.h"

namespace {

// The sanitizers of the test build keep out of the way: with their own SEGV, BUS, ABRT,
// FPE and ILL handlers off, the installer's handler is the only one and the process ends
// by the signal, as a release build does. Nor do they give threads alternate stacks of their
// own, which would hide a thread that lacks the installer's.
const std::map<std::string, std::string> kSanitizerOff = {
    {"ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigfpe=0:handle_sigill=0:"
                     "use_sigaltstack=0:detect_leaks=0"}};

std::string ReadSource(const std::string& relative) {
  std::ifstream in(qevtest::SourcePath(relative), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The value of a string member of a flat JSON object ("" when absent).
std::string Member(const std::string& json, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"" + key + "\":\"([^\"]*)\""))) return "";
  return m[1];
}

class CrashTest : public ::testing::Test {
 protected:
  qevtest::Sandbox box;
  qevtest::MakerSim sim;
  std::string installer;

  void SetUp() override {
    // The track report stalls a second, as a slow platform host would: the crash event the
    // sender thread posts meanwhile reaches the collector without anybody waiting for it.
    ASSERT_TRUE(sim.Start("[listener platform]\naddress = 127.0.0.1\n"
                          "[route POST /rest/v2/downloader/track]\ntext = {\"code\":0}\n"
                          "[fault]\nlisteners = platform\npath = /rest/v2/downloader/track\nstall = 1\n"
                          "[listener sa]\naddress = 127.0.0.1\n"
                          "[route POST /sa]\nlisteners = sa\ndecode = sensors\ntext = ok\n"))
        << sim.Error();
    box.WriteFile("/etc/qev/endpoints", std::string(qevtest::kOfflineEndpoints) + "analytics = " +
                                            sim.BaseUrl("sa") + "\n");
    std::string product = ReadSource("data/product.xml");
    product = std::regex_replace(product, std::regex("<ServerHost>[^<]*</ServerHost>"),
                                 "<ServerHost>" + sim.BaseUrl("platform") + "</ServerHost>");
    box.WriteFile("/input/product.xml", product);
    std::filesystem::create_directories(box.Path("/installers"));
    installer = box.Path("/installers/setup");
    const qevtest::RunResult r = qevtest::RunProgram(
        {qevtest::BinPath("qev-pack"), "--exe", qevtest::BinPath("qev-crashable"), "--out", installer, "--version",
         "4.6.2.118", "--product", box.Path("/input/product.xml"), "--lang", qevtest::SourcePath("data/lang.xml"),
         "--skin-dir", qevtest::SourcePath("tests/skin")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  qevtest::RunResult Crash(const std::string& how) {
    auto env = kSanitizerOff;
    env["QEV_TEST_CRASH"] = how;
    return qevtest::RunProgram({installer}, env, 60000);
  }

  // Root's private dump folder, never beside the installer.
  std::string Dump() const { return box.Path("/var/lib/qev/crash/setup.dmp"); }

  std::string QevDump() const {
    const qevtest::RunResult r = qevtest::RunProgram({qevtest::BinPath("qev-dump"), Dump()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }

  std::vector<std::string> TrackReports() const {
    std::vector<std::string> out;
    for (const auto& r : sim.Requests()) {
      if (r.path == "/rest/v2/downloader/track") out.push_back(r.body);
    }
    return out;
  }

  std::vector<std::string> CrashEvents() const {
    std::vector<std::string> out;
    for (const auto& r : sim.Requests()) {
      for (const auto& e : r.events) {
        if (e.find("\"event\":\"downloader_crash\"") != std::string::npos) out.push_back(e);
      }
    }
    return out;
  }
};

// The function at an offset of a section of the installer, as addr2line names it.
std::string FunctionAt(const std::string& file, const std::string& section, const std::string& offset) {
  char hex[32];
  std::snprintf(hex, sizeof(hex), "0x%lx", std::stoul(offset));
  const qevtest::RunResult r = qevtest::RunProgram({"/usr/bin/addr2line", "-f", "-e", file, "-j", section, hex});
  return r.out.substr(0, r.out.find('\n'));
}

TEST_F(CrashTest, CrashInOwnCodeNamesTheFunctionReportsAndLeavesAPrivateDump) {
  const qevtest::RunResult r = Crash("segv");
  EXPECT_EQ(r.exitCode, 128 + SIGSEGV) << r.err;

  const std::vector<std::string> reports = TrackReports();
  ASSERT_EQ(reports.size(), 1u);
  const std::string& report = reports[0];
  EXPECT_EQ(Member(report, "closetype"), "5");
  EXPECT_EQ(Member(report, "crash"), "1");
  EXPECT_EQ(Member(report, "crashcode"), std::to_string(SIGSEGV));
  EXPECT_EQ(Member(report, "crashfilename"), installer);
  EXPECT_EQ(Member(report, "crashsection"), ".text");
  EXPECT_EQ(FunctionAt(installer, ".text", Member(report, "crashoffset")), "QevTestCrashInInstallerCode");

  const std::vector<std::string> events = CrashEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Member(events[0], "crashaddr"), Member(report, "crashattr"));
  EXPECT_EQ(Member(events[0], "crashoffset"), Member(report, "crashoffset"));
  EXPECT_EQ(Member(events[0], "crashfilename"), installer);
  EXPECT_EQ(Member(events[0], "crashsection"), ".text");
  EXPECT_NE(events[0].find("\"error_code\":" + std::to_string(SIGSEGV)), std::string::npos) << events[0];

  struct stat st {};
  ASSERT_EQ(lstat(Dump().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  const std::string text = QevDump();
  char address[32];
  std::snprintf(address, sizeof(address), "0x%016llx", std::stoull(Member(report, "crashattr"), nullptr, 16));
  EXPECT_NE(text.find(std::string("Exception: code 11 (SIGSEGV), address ") + address), std::string::npos) << text;
  EXPECT_NE(text.find("Exception module: " + installer + " + "), std::string::npos) << text;
  EXPECT_NE(text.find("Thread "), std::string::npos) << text;
  EXPECT_NE(text.find("  rip    "), std::string::npos) << text;
}

TEST_F(CrashTest, JumpToAnAddressInNoModuleReportsNoLocationAndStillDumps) {
  const qevtest::RunResult r = Crash("nomodule");
  EXPECT_EQ(r.exitCode, 128 + SIGSEGV) << r.err;
  const std::vector<std::string> reports = TrackReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(Member(reports[0], "closetype"), "5");
  EXPECT_EQ(Member(reports[0], "crashfilename"), "");
  EXPECT_EQ(Member(reports[0], "crashsection"), "");
  EXPECT_EQ(Member(reports[0], "crashoffset"), "0");
  const std::vector<std::string> events = CrashEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Member(events[0], "crashfilename"), "");
  EXPECT_EQ(Member(events[0], "crashsection"), "");
  EXPECT_NE(QevDump().find("Exception module: (none)"), std::string::npos);
}

// An exception that escapes a thread and a stack overflow, on the main thread or a worker,
// end in the handler too; the overflow is caught on the thread's alternate stack.
TEST_F(CrashTest, EscapedExceptionAndStackOverflowEndByTheirSignal) {
  const struct {
    const char* how;
    int signal;
  } cases[] = {{"thread-exception", SIGABRT}, {"stack-overflow", SIGSEGV}, {"thread-stack-overflow", SIGSEGV}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    std::filesystem::remove(Dump());
    const size_t before = TrackReports().size();
    const qevtest::RunResult r = Crash(c.how);
    EXPECT_EQ(r.exitCode, 128 + c.signal) << r.err;
    const std::vector<std::string> reports = TrackReports();
    ASSERT_EQ(reports.size(), before + 1);
    EXPECT_EQ(Member(reports.back(), "crashcode"), std::to_string(c.signal));
    EXPECT_NE(QevDump().find("Exception: code " + std::to_string(c.signal)), std::string::npos);
  }
}

// The dump's name may already be a link to something else: the link is replaced, its
// target untouched; the next crash replaces the dump again.
TEST_F(CrashTest, TwoCrashesReplaceTheSameDumpAndNeverFollowALink) {
  box.WriteFile("/victim", "keep me");
  std::filesystem::create_directories(box.Path("/var/lib/qev/crash"));
  ASSERT_EQ(symlink(box.Path("/victim").c_str(), Dump().c_str()), 0);

  EXPECT_EQ(Crash("segv").exitCode, 128 + SIGSEGV);
  EXPECT_EQ(box.ReadFile("/victim"), "keep me");
  struct stat first {};
  ASSERT_EQ(lstat(Dump().c_str(), &first), 0);
  EXPECT_TRUE(S_ISREG(first.st_mode));
  const std::string firstText = QevDump();

  EXPECT_EQ(Crash("nomodule").exitCode, 128 + SIGSEGV);
  struct stat second {};
  ASSERT_EQ(lstat(Dump().c_str(), &second), 0);
  EXPECT_NE(second.st_ino, first.st_ino);
  const std::string secondText = QevDump();
  EXPECT_NE(firstText.find("Exception module: " + installer), std::string::npos);
  EXPECT_NE(secondText.find("Exception module: (none)"), std::string::npos);
  // Nothing was left beside the installer; one dump in the private folder.
  for (const char* folder : {"/installers", "/var/lib/qev/crash"}) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(box.Path(folder))) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{std::string(folder) == "/installers" ? "setup" : "setup.dmp"})) << folder;
  }
}

// The dump holds root's memory: its folder is root's alone, made so when found more open or
// planted as a link (then no dump is written), and the log says where it goes.
TEST_F(CrashTest, DumpGoesToAPrivateFolderOfRoots) {
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool dumped;
  } cases[] = {
      {"missing", [] {}, true},
      {"open to all", [&] {
         std::filesystem::create_directories(box.Path("/var/lib/qev/crash"));
         chmod(box.Path("/var/lib/qev/crash").c_str(), 0777);
       },
       true},
      {"a link", [&] {
         std::filesystem::create_directories(box.Path("/elsewhere"));
         std::filesystem::create_directories(box.Path("/var/lib/qev"));
         symlink(box.Path("/elsewhere").c_str(), box.Path("/var/lib/qev/crash").c_str());
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(box.Path("/var/lib/qev/crash"));
    std::filesystem::remove_all(box.Path("/tmp/Corvane/QEV"));
    c.plant();
    EXPECT_EQ(Crash("segv").exitCode, 128 + SIGSEGV);
    const std::string log = box.ReadFile("/tmp/Corvane/QEV/cvQEV.log");
    if (c.dumped) {
      struct stat st {};
      ASSERT_EQ(lstat(box.Path("/var/lib/qev/crash").c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      EXPECT_EQ(st.st_uid, geteuid());
      EXPECT_TRUE(std::filesystem::is_regular_file(Dump()));
      EXPECT_NE(log.find("[INFO] crash dump path=[" + Dump() + "]."), std::string::npos) << log;
    } else {
      EXPECT_TRUE(std::filesystem::is_empty(box.Path("/elsewhere")));
      EXPECT_NE(log.find("[WARN] no private folder for crash dumps, none is written."), std::string::npos) << log;
    }
    EXPECT_FALSE(std::filesystem::exists(installer + ".dmp"));
  }
}

}  // namespace
