// Whole packed installers run in a sandbox: the start-up sequence, one instance per product
// and mode, the fork run, and start-up failures on bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "platform/Process.h"
#include "platform/Window.h"
#include "platform/WindowRegistry.h"
#include "support/MakerSim.h"
#include "support/Sandbox.h"

namespace {

using namespace std::chrono_literals;
constexpr const char* kTitle = "Corvane Lumen";

class StartupTest : public ::testing::Test {
 protected:
  qevtest::Sandbox box;
  std::vector<pid_t> running;

  void TearDown() override {
    for (pid_t pid : running) plat::Terminate(pid);
  }

  struct Resources {
    // The sample in the normal mode: its start page waits for the user.
    std::optional<std::string> product = std::regex_replace(
        qevtest::ReadSourceFile("data/product.xml"), std::regex("<PrivacyPost>1<"), "<PrivacyPost>0<");
    std::optional<std::string> lang = qevtest::ReadSourceFile("data/lang.xml");
  };

  // Packs an installer from the given documents (a missing one is left out). With raw, the
  // documents go in unchecked, as qev-pack's --resource packs them: qev-pack refuses a
  // configuration or language table that is not UTF-8 or not well-formed.
  std::string Pack(const Resources& res, const std::string& name = "setup", bool raw = false) {
    std::filesystem::create_directories(box.Path("/installers"));
    const std::string out = box.Path("/installers/" + name);
    std::vector<std::string> argv = {qevtest::BinPath("qev-pack"), "--exe", qevtest::BinPath("qev"), "--out", out,
                                     "--version", "4.6.2.118", "--skin-dir", qevtest::SourcePath("tests/skin")};
    if (res.product) {
      box.WriteFile("/input/" + name + ".product.xml", *res.product);
      const std::string file = box.Path("/input/" + name + ".product.xml");
      if (raw) {
        argv.insert(argv.end(), {"--resource", "XML:106=" + file});
      } else {
        argv.insert(argv.end(), {"--product", file});
      }
    }
    if (res.lang) {
      box.WriteFile("/input/" + name + ".lang.xml", *res.lang);
      const std::string file = box.Path("/input/" + name + ".lang.xml");
      if (raw) {
        argv.insert(argv.end(), {"--resource", "XML:131=" + file});
      } else {
        argv.insert(argv.end(), {"--lang", file});
      }
    }
    const qevtest::RunResult r = qevtest::RunProgram(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return out;
  }

  // Starts an installer in the background with its output in a file.
  pid_t Start(const std::string& installer, const std::vector<std::string>& args, const std::string& outName) {
    std::vector<std::string> argv = {installer};
    argv.insert(argv.end(), args.begin(), args.end());
    plat::SpawnOptions options;
    options.stdoutPath = box.Path("/" + outName);
    const pid_t pid = plat::Spawn(argv, options);
    EXPECT_GT(pid, 0);
    running.push_back(pid);
    return pid;
  }

  int WaitExit(pid_t pid, int timeoutMs = 20000) {
    int code = -1000;
    EXPECT_TRUE(plat::WaitForExit(pid, timeoutMs, code)) << "installer did not end";
    std::erase(running, pid);
    return code;
  }

  std::string Log(const std::string& name = "cvQEV.log") const { return box.ReadFile("/tmp/Corvane/QEV/" + name); }

  // Waits until the log holds the line; returns the log.
  std::string WaitForLogLine(const std::string& line, const std::string& name = "cvQEV.log") {
    for (int i = 0; i < 200; ++i) {
      const std::string text = Log(name);
      if (text.find(line) != std::string::npos) return text;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "no line " << line << " in " << name << ":\n" << Log(name);
    return Log(name);
  }

  static plat::HWND HandleFromLog(const std::string& log) {
    std::smatch m;
    if (!std::regex_search(log, m, std::regex(R"(\[INFO\] QevWnd handle=\[([0-9a-f]+)\])"))) return 0;
    return static_cast<plat::HWND>(std::stoul(m[1], nullptr, 16));
  }

  // The message lines of a log, without time stamps and thread numbers. With mainOnly, only
  // the lines of the thread that wrote the first line: background requests interleave with
  // the start-up in no fixed order.
  static std::vector<std::string> Lines(const std::string& log, bool mainOnly = false) {
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    std::string mainThread;
    while (std::getline(in, line)) {
      const size_t dash = line.find(" - ");
      const size_t bracket = line.find("] ");
      const std::string thread = dash == std::string::npos || bracket == std::string::npos || bracket > dash
                                     ? std::string()
                                     : line.substr(bracket + 2, dash - bracket - 2);
      if (mainThread.empty()) mainThread = thread;
      if (mainOnly && thread != mainThread) continue;
      out.push_back(dash == std::string::npos ? line : line.substr(dash + 3));
    }
    return out;
  }
};

TEST_F(StartupTest, NormalRunShowsItsWindowAndEndsOnTheCloseRequest) {
  const std::string installer = Pack({});
  const pid_t pid = Start(installer, {}, "out.txt");
  const std::string log = WaitForLogLine("[INFO] MessageLoop\n");
  const plat::HWND hwnd = HandleFromLog(log);
  ASSERT_NE(hwnd, 0u);
  EXPECT_EQ(plat::FindWindow("QEV", kTitle), hwnd);
  EXPECT_EQ(plat::GetWindowClassName(hwnd), "QEV");

  ASSERT_TRUE(plat::PostMessage(hwnd, plat::WM_APP_EXIT));
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_FALSE(plat::IsWindow(hwnd));

  const std::string text = Log();
  std::vector<std::string> lines = Lines(text, true);
  // The start page shows the folder the product will occupy, at once and again when the
  // preparation ends.
  const std::string shown = "[INFO] setEditInstallFolder, base=[" + box.Path("/opt/") +
                            "], brand=[Corvane], startup_product=[Corvane Lumen], display=[" +
                            box.Path("/opt/Corvane/Corvane Lumen/") + "].";
  EXPECT_NE(std::find(lines.begin(), lines.end(), shown), lines.end()) << text;
  // The companion offer and the folder shown again appear when preparation ends, which races
  // with the close request.
  std::erase_if(lines, [](const std::string& l) {
    return l.rfind("[INFO] InitLangCode", 0) == 0 || l == "[INFO] show ext install." ||
           l.rfind("[INFO] setEditInstallFolder", 0) == 0 || l.rfind("[INFO] GetStartupProductName", 0) == 0;
  });
  // The machine's client sign is new in every sandbox.
  for (auto& l : lines) l = std::regex_replace(l, std::regex(R"(did=\[\{[0-9a-f-]{36}G\}\])"), "did=[SIGN]");
  // libcurl is opened at start; its version is the machine's.
  for (auto& l : lines) l = std::regex_replace(l, std::regex(R"(\(libcurl [0-9][^)]*\))"), "(libcurl VERSION)");
  const std::string folder = box.Path("/var/cache/Corvane/");
  char handle[16];
  std::snprintf(handle, sizeof(handle), "%x", hwnd);
  // The sandbox sends every service to a closed port: each request fails on the primary host
  // and on its fallback.
  const std::string refused = "[ERROR] curl request, curl easy perform failed, code=[7].";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[INFO] start, fork=[0].",
                       "[INFO] libcurl=[libcurl.so.4 (libcurl VERSION)].",
                       "[INFO] crash dump path=[" + box.Path("/var/lib/qev/crash/setup.dmp") + "].",
                       "[INFO] LoadLocalXml",
                       "[INFO] config folder=[" + folder + "].",
                       "[INFO] LoadLocalXml, dependent.item pid=[10819].",
                       // The product's family is asked for on a thread of its own (below).
                       "[INFO] ReadRunConfig",
                       "[INFO] loadLangXML",
                       "[INFO] sensors init tid=[UA-Qev-Web], did=[SIGN], privacyPostpone=[0], result=[1].",
                       "[INFO] report EVENT_STARTUP after all super properties set.",
                       // The main window's start sequence; the agreement line measured in
                       // the headless metrics fits one line.
                       "[INFO] FilterLanglist select: 0",
                       "[INFO] InitWindow, pre-init tls1.1 & tls1.2 support.",
                       "[INFO] totalWidth = 479",
                       "[INFO] firstLineWidth = 479",
                       "[INFO] secondLineWidth = 0",
                       std::string("[INFO] QevWnd handle=[") + handle + "]",
                       "[INFO] MessageLoop",
                       // Closed on the start page; the platform track report finds no host.
                       "[INFO] QevWnd CloseQEV, page_visible=[1][0][0][0][0].",
                       refused,
                       "[INFO] MessageLoop end",
                       "[INFO] exit!",
                   }));
  // The relation query ran, but not on the thread that shows the window.
  EXPECT_NE(text.find("[INFO] GetRelationProductIds, url=[http://127.0.0.1:9/v5/product/get-relation-pid/5037]"),
            std::string::npos);
  // No message box; the analytics client's own complaints about the closed collector may
  // stand there.
  for (const std::string& line : Lines(box.ReadFile("/out.txt"))) {
    EXPECT_EQ(line.rfind("SensorsAnalytics SDK ", 0), 0u) << line;
  }
  // The collectors were unreachable: the start-up event waits in the staging file.
  EXPECT_NE(box.ReadFile("/tmp/qev_sensors").find("\"event\":\"downloader_startup\""), std::string::npos);
  // The series post ran beside the start-up and ended (or was stopped) before the process did.
  size_t posted = text.find("[ERROR] post info failed! result=[].");
  if (posted == std::string::npos) posted = text.find("[WARN] post info stopped at exit.");
  EXPECT_NE(posted, std::string::npos);
  EXPECT_LT(posted, text.find("[INFO] exit!"));
}

// A run without a collector keeps its events in the staging file; the next run with one sends
// them first, then its own, each once.
TEST_F(StartupTest, EventsOfAnOfflineRunArriveWithTheNextRun) {
  const std::string installer = Pack({});
  const auto runOnce = [&](const std::string& outName) {
    const pid_t pid = Start(installer, {}, outName);
    const plat::HWND hwnd = HandleFromLog(WaitForLogLine("[INFO] MessageLoop\n"));
    ASSERT_NE(hwnd, 0u);
    ASSERT_TRUE(plat::PostMessage(hwnd, plat::WM_APP_EXIT));
    EXPECT_EQ(WaitExit(pid), 0);
    // The next run must not find this run's window handle in the log.
    std::filesystem::remove(box.Path("/tmp/Corvane/QEV/cvQEV.log"));
  };
  runOnce("offline.txt");
  ASSERT_NE(box.ReadFile("/tmp/qev_sensors").find("downloader_startup"), std::string::npos);

  qevtest::MakerSim sim;
  ASSERT_TRUE(sim.Start("[listener sa]\naddress = 127.0.0.1\n[route POST /sa]\nquery = project=UA_Qev_Web\n"
                        "decode = sensors\ntext = ok\n"))
      << sim.Error();
  box.WriteFile("/etc/qev/endpoints", std::string(qevtest::kOfflineEndpoints) + "analytics = " + sim.BaseUrl("sa") +
                                          "\n");
  runOnce("online.txt");

  std::vector<std::string> events;
  for (const auto& r : sim.Requests()) events.insert(events.end(), r.events.begin(), r.events.end());
  // Each run's start-up event and its start page's "install_init" pop; no record twice.
  const std::set<std::string> distinct(events.begin(), events.end());
  EXPECT_EQ(distinct.size(), events.size());
  const auto count = [&](const std::string& what) {
    return std::count_if(events.begin(), events.end(), [&](const std::string& e) { return e.find(what) != std::string::npos; });
  };
  EXPECT_EQ(count("\"event\":\"downloader_startup\""), 2);
  EXPECT_EQ(count("\"pop_name\":\"install_init\""), 2);
  for (const auto& e : events) EXPECT_NE(e.find("\"pid\":5037"), std::string::npos) << e;
  EXPECT_EQ(box.ReadFile("/tmp/qev_sensors"), "");
}

TEST_F(StartupTest, SecondNormalRunEndsAndBringsTheFirstForward) {
  const std::string installer = Pack({});
  const pid_t first = Start(installer, {}, "first.txt");
  const plat::HWND hwnd = HandleFromLog(WaitForLogLine("[INFO] MessageLoop\n"));
  ASSERT_NE(hwnd, 0u);

  const qevtest::RunResult second = qevtest::RunProgram({installer});
  EXPECT_EQ(second.exitCode, -1);
  EXPECT_EQ(second.err, "");
  // The second start moved the first one's log aside; both now write the new one.
  const std::string log = WaitForLogLine("[INFO] QevWnd restore, brought to the front.");
  EXPECT_NE(log.find("[WARN] Already exist PreInstance.\n"), std::string::npos);

  ASSERT_TRUE(plat::PostMessage(hwnd, plat::WM_APP_EXIT));
  EXPECT_EQ(WaitExit(first), 0);
}

TEST_F(StartupTest, ForkRunStartsBesideANormalRunAndKeepsTheHostValues) {
  const std::string installer = Pack({});
  const pid_t normal = Start(installer, {}, "normal.txt");
  const plat::HWND normalHwnd = HandleFromLog(WaitForLogLine("[INFO] MessageLoop\n"));

  const pid_t fork = Start(installer,
                           {"OnlyForkInstallDependent=1", "HostLang=Deutsch", "HostHwnd=1234", "HostVersion=2.0"},
                           "fork.txt");
  const std::string forkLog = WaitForLogLine("[INFO] MessageLoop\n", "cvForkQEV.log");
  const std::vector<std::string> lines = Lines(forkLog);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "[INFO] start, fork=[1].");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[INFO] set select lang=[Deutsch]."), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[INFO] set host hwnd=[4d2]."), lines.end());
  const plat::HWND forkHwnd = HandleFromLog(forkLog);
  ASSERT_NE(forkHwnd, 0u);
  EXPECT_NE(forkHwnd, normalHwnd);

  // A second fork run is refused like a second normal run, without a window brought forward.
  const qevtest::RunResult again = qevtest::RunProgram({installer, "OnlyForkInstallDependent=1"});
  EXPECT_EQ(again.exitCode, -1);

  ASSERT_TRUE(plat::PostMessage(forkHwnd, plat::WM_APP_EXIT));
  ASSERT_TRUE(plat::PostMessage(normalHwnd, plat::WM_APP_EXIT));
  EXPECT_EQ(WaitExit(fork), 0);
  EXPECT_EQ(WaitExit(normal), 0);
  EXPECT_EQ(Log().find("restore"), std::string::npos);
}

TEST_F(StartupTest, ForkSwitchNeedsExactlyOne) {
  const std::string installer = Pack({});
  for (const std::string arg : {"OnlyForkInstallDependent=true", "onlyforkinstalldependent=1", "OnlyForkInstallDependent"}) {
    const pid_t pid = Start(installer, {arg}, "out.txt");
    const plat::HWND hwnd = HandleFromLog(WaitForLogLine("[INFO] MessageLoop\n"));
    EXPECT_NE(Log().find("[INFO] start, fork=[0]."), std::string::npos) << arg;
    ASSERT_TRUE(plat::PostMessage(hwnd, plat::WM_APP_EXIT));
    EXPECT_EQ(WaitExit(pid), 0);
    std::filesystem::remove_all(box.Path("/tmp/Corvane"));
  }
}

TEST_F(StartupTest, StandardUserGetsTheEnglishAdministratorMessage) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the installer as another user";
  Resources res;
  res.lang = "<?xml version=\"1.0\"?><Lang><item name=\"ok\">确定</item></Lang>";
  const std::string installer = Pack(res);
  std::filesystem::create_directories(box.Path("/tmp"));
  chmod(box.Path("/tmp").c_str(), 01777);
  chmod(box.Path("/installers").c_str(), 0755);

  const qevtest::RunResult normal = qevtest::RunProgram({installer}, {{"LANG", "zh_CN.UTF-8"}}, 20000, 65534);
  EXPECT_EQ(normal.exitCode, -1);
  EXPECT_EQ(normal.err, "Error: You must be logged in as administrator when installing this program.\n");
  EXPECT_NE(Log().find("[ERROR] You must be logged in as administrator when installing this program.\n"),
            std::string::npos);

  const qevtest::RunResult fork = qevtest::RunProgram({installer, "OnlyForkInstallDependent=1"}, {}, 20000, 65534);
  EXPECT_EQ(fork.exitCode, -1);
  EXPECT_EQ(fork.err, "");  // a fork run never shows a message box
}

TEST_F(StartupTest, BadResourcesEndStartUp) {
  struct Case {
    const char* what;
    std::optional<std::string> product;
    std::optional<std::string> lang;
    std::vector<std::string> lines;
    const char* box;
  } cases[] = {
      {"no product", std::nullopt, qevtest::ReadSourceFile("data/lang.xml"),
       {"[ERROR] LoadLocalXml, find failed!", "[ERROR] LoadLocalXml failed!"}, "Load product xml error."},
      {"empty product", std::string(), qevtest::ReadSourceFile("data/lang.xml"),
       {"[ERROR] LoadLocalXml, size error!", "[ERROR] LoadLocalXml failed!"}, "Load product xml error."},
      {"brand leaving its folder",
       std::regex_replace(qevtest::ReadSourceFile("data/product.xml"), std::regex("<ProductBrand>Corvane<"),
                          "<ProductBrand>../../etc<"),
       qevtest::ReadSourceFile("data/lang.xml"),
       {"[ERROR] LoadLocalXml, name=[../../etc] cannot be a file name.", "[ERROR] LoadLocalXml err 3",
        "[ERROR] LoadLocalXml failed!"},
       "Load product xml error."},
      {"product id leaving its folder",
       std::regex_replace(qevtest::ReadSourceFile("data/product.xml"), std::regex("<ProductID>5037<"), "<ProductID>../5037<"),
       qevtest::ReadSourceFile("data/lang.xml"),
       {"[ERROR] LoadLocalXml, name=[../5037] cannot be a file name.", "[ERROR] LoadLocalXml err 3",
        "[ERROR] LoadLocalXml failed!"},
       "Load product xml error."},
      {"not well-formed", std::string("<Product><ProductName>x</Product>"), qevtest::ReadSourceFile("data/lang.xml"),
       {"[ERROR] LoadLocalXml err 3", "[ERROR] LoadLocalXml failed!"}, "Load product xml error."},
      {"no Product root", std::string("<Config/>"), qevtest::ReadSourceFile("data/lang.xml"),
       {"[ERROR] LoadLocalXml, not find product.", "[ERROR] LoadLocalXml failed!"}, "Load product xml error."},
      {"no language table", qevtest::ReadSourceFile("data/product.xml"), std::nullopt, {"[ERROR] loadLangXML failed!"},
       "Load lang xml error."},
      {"broken language table", qevtest::ReadSourceFile("data/product.xml"), std::string("<Lang><item name=\"a\">x</Lang>"),
       {"[ERROR] loadLangXML failed!"}, "Load lang xml error."},
      {"other root", qevtest::ReadSourceFile("data/product.xml"), std::string("<Texts/>"), {"[ERROR] loadLangXML failed!"},
       "Load lang xml error."},
  };
  int n = 0;
  for (const Case& c : cases) {
    Resources res;
    res.product = c.product;
    res.lang = c.lang;
    const std::string installer = Pack(res, "bad" + std::to_string(n++), true);
    for (bool fork : {false, true}) {
      std::filesystem::remove_all(box.Path("/tmp/Corvane"));
      const qevtest::RunResult r =
          fork ? qevtest::RunProgram({installer, "OnlyForkInstallDependent=1"}) : qevtest::RunProgram({installer});
      EXPECT_EQ(r.exitCode, -1) << c.what;
      EXPECT_EQ(r.err, fork ? std::string() : std::string("Error: ") + c.box + "\n") << c.what;
      const std::string log = Log(fork ? "cvForkQEV.log" : "cvQEV.log");
      for (const std::string& line : c.lines) EXPECT_NE(log.find(line + "\n"), std::string::npos) << c.what << "\n" << log;
      EXPECT_EQ(log.find("[INFO] MessageLoop"), std::string::npos) << c.what;
    }
  }
}

// Bytes that are not UTF-8 in a configuration packed by other means are read as '?': the
// installer starts, nothing is lost but the bad bytes.
TEST_F(StartupTest, ConfigurationBytesThatAreNotUtf8ReadAsQuestionMarks) {
  Resources res;
  res.product = std::regex_replace(*res.product, std::regex("<ProductName>Corvane Lumen<"),
                                   "<ProductName>Corvane Lumen\xff<");
  const std::string installer = Pack(res, "badbytes", true);
  const pid_t pid = Start(installer, {}, "out.txt");
  const std::string log = WaitForLogLine("[INFO] MessageLoop\n");
  const plat::HWND hwnd = HandleFromLog(log);
  ASSERT_NE(hwnd, 0u);
  EXPECT_EQ(plat::FindWindow("QEV", std::string(kTitle) + "?"), hwnd);
  ASSERT_TRUE(plat::PostMessage(hwnd, plat::WM_APP_EXIT));
  EXPECT_EQ(WaitExit(pid), 0);
}

TEST_F(StartupTest, DamagedBundleCountsAsMissing) {
  const std::string installer = Pack({});
  std::string bytes = box.ReadFile("/installers/setup");
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"trailer cut", bytes.substr(0, bytes.size() - 5)},
      {"index offset beyond the file", [&] {
         std::string b = bytes;
         b[b.size() - 24] = '\xff';  // the index offset's lowest byte ...
         b[b.size() - 17] = '\x7f';  // ... and its highest
         return b;
       }()},
  };
  for (const Case& c : cases) {
    box.WriteFile("/installers/damaged", c.bytes);
    chmod(box.Path("/installers/damaged").c_str(), 0755);
    std::filesystem::remove_all(box.Path("/tmp/Corvane"));
    const qevtest::RunResult r = qevtest::RunProgram({box.Path("/installers/damaged")});
    EXPECT_EQ(r.exitCode, -1) << c.what;
    EXPECT_NE(Log().find("[ERROR] LoadLocalXml, find failed!\n"), std::string::npos) << c.what;
  }
}

TEST_F(StartupTest, CorruptRegistryStoreIsLoggedAndStartUpGoesOn) {
  box.WriteFile("/var/lib/qev/registry.db", std::string(8192, 'x'));
  const std::string installer = Pack({});
  const pid_t pid = Start(installer, {}, "out.txt");
  const std::string log = WaitForLogLine("[INFO] MessageLoop\n");
  EXPECT_NE(log.find("[ERROR] registry store is corrupt"), std::string::npos) << log;
  ASSERT_TRUE(plat::PostMessage(HandleFromLog(log), plat::WM_APP_EXIT));
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_EQ(box.ReadFile("/var/lib/qev/registry.db"), std::string(8192, 'x'));  // left for inspection
}

}  // namespace
