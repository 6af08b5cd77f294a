// The windows as a screen reader finds them, over an accessibility bus of the test's own on a
// private Xvfb: the packed installer's start page read by roles and names and the install run
// by the accessible actions alone, and the prompts (stop, the message box forms, the privacy
// box) read as title, text and buttons and answered the same way.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include "support/MakerSim.h"
#include "support/SampleInstall.h"
#include "support/Sandbox.h"
#include "support/WaitUntil.h"
#include "system/InstalledProducts.h"
#include "ui/AccessibilityBus.h"
#include "ui/QevWndMessages.h"
#include "ui/ScreenSession.h"

namespace {

using namespace std::chrono_literals;

// One line of the client's dump: depth|role|name|states|actions.
struct Accessible {
  int depth = 0;
  std::string role, name, states, actions;
  bool Has(const std::string& state) const { return (" " + states + " ").find(" " + state + " ") != std::string::npos; }
};

std::vector<Accessible> ParseDump(const std::string& out) {
  std::vector<Accessible> all;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    size_t start = 0;
    for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) f.push_back(line.substr(start, bar - start));
    f.push_back(line.substr(start));
    if (f.size() != 5) continue;
    all.push_back(Accessible{std::stoi(f[0]), f[1], f[2], f[3], f[4]});
  }
  return all;
}

const Accessible* Find(const std::vector<Accessible>& tree, const std::string& role, const std::string& name) {
  for (const Accessible& a : tree) {
    if (a.role == role && a.name == name) return &a;
  }
  return nullptr;
}

std::string Text(const std::vector<Accessible>& tree) {
  std::string out;
  for (const Accessible& a : tree) out += std::string(a.depth * 2, ' ') + a.role + " '" + a.name + "' [" + a.states + "]\n";
  return out;
}

class AccessibleOnScreenTest : public ::testing::Test {
 protected:
  uitest::XvfbServer x;
  uitest::AccessibilityBus bus;

  void SetUp() override {
    std::string why;
    if (!x.Start(why)) FAIL() << "no screen for this test: " << why;
    ASSERT_TRUE(bus.Start(why)) << why;
  }

  std::vector<Accessible> Dump(const std::string& app) {
    const qevtest::RunResult r = bus.Client({"dump", app});
    EXPECT_EQ(r.exitCode, 0) << app << ": " << r.err;
    return ParseDump(r.out);
  }
  bool Wait(const std::string& app, const std::string& role, const std::string& name, int seconds = 20) {
    return bus.Client({"wait", app, role, name, std::to_string(seconds)}, (seconds + 10) * 1000).exitCode == 0;
  }
  bool Click(const std::string& app, const std::string& role, const std::string& name) {
    const qevtest::RunResult r = bus.Client({"click", app, role, name});
    EXPECT_EQ(r.exitCode, 0) << role << " '" << name << "': " << r.err;
    return r.exitCode == 0;
  }
};

// --- the whole installer ---

class AccessibleInstallTest : public AccessibleOnScreenTest {
 protected:
  qevtest::Sandbox box;
  qevtest::MakerSim sim;

  void SetUp() override {
    AccessibleOnScreenTest::SetUp();
    if (HasFatalFailure()) return;
    const std::string package = qevtest::PackSetupPackage(box);
    ASSERT_FALSE(package.empty());
    qevtest::RecordDesktopOpener(box);
    ASSERT_TRUE(sim.Start(qevtest::SampleScenario(package, "[fault]\nmethod = GET\npath = /pkg/product.exe\nrate = 262144\n")))
        << sim.Error();
    qevtest::PointAnalyticsAt(box, sim);
  }

  std::string Log() const { return qevtest::InstallerLog(box); }

  // A failed run is not left to its time-out.
  void TearDown() override {
    if (HasFailure() && m_hwnd) plat::PostMessage(m_hwnd, qevwnd::WM_APP_EXIT);
  }
  plat::HWND m_hwnd = 0;

  plat::HWND Start(const std::string& setupScenario, std::future<qevtest::RunResult>& run) {
    const std::string installer = qevtest::PackSampleInstaller(box, sim, "data/skin", "0");
    EXPECT_FALSE(installer.empty());
    std::map<std::string, std::string> env = bus.Environment(qevtest::InstallerEnv(box, x.Environment(), setupScenario));
    env["QEV_HEADLESS"] = "";
    env["PKEXEC_UID"] = "65534";
    m_hwnd = qevtest::StartInstaller(box, installer, env, 120000, run);
    return m_hwnd;
  }
};

TEST_F(AccessibleInstallTest, TheStartPageIsReadAndTheInstallRunByActionsAlone) {
  std::future<qevtest::RunResult> run;
  ASSERT_NE(Start("* delay_ms=300\n5037 exe=lumen\n5037 version=1.2.3.9\n", run), 0u) << Log();
  const std::string app = "lumen_setup";
  ASSERT_TRUE(Wait(app, "push button", "Install now")) << "applications: " << bus.Client({"apps"}).out << bus.Client({"dump", app}).out << bus.Client({"dump", app}).err;

  const std::vector<Accessible> tree = Dump(app);
  ASSERT_FALSE(tree.empty());
  EXPECT_EQ(tree[0].role, "application");
  const Accessible* frame = Find(tree, "frame", tree.size() > 1 ? tree[1].name : "");
  ASSERT_NE(frame, nullptr) << Text(tree);
  // What the page offers, by role and name, each with its click.
  struct Expected {
    const char* role;
    const char* name;
  } offered[] = {{"push button", "Install now"},
                 {"check box", "I have read and agree to the Privacy Policy and License Agreement of Corvane."},
                 {"link", "Privacy Policy"},
                 {"link", "License Agreement"},
                 {"push button", "Minimise"},
                 {"push button", "Close"}};
  for (const Expected& e : offered) {
    const Accessible* a = Find(tree, e.role, e.name);
    ASSERT_NE(a, nullptr) << e.role << " '" << e.name << "' missing from\n" << Text(tree);
    EXPECT_TRUE(a->Has("showing") && a->Has("enabled") && a->Has("focusable")) << e.name << ": " << a->states;
    EXPECT_EQ(a->actions, "click") << e.name;
  }
  EXPECT_NE(Find(tree, "label", "Corvane Lumen"), nullptr) << Text(tree);
  // Nothing a user can press goes unnamed (the image-only ones are named by their tooltip).
  for (const Accessible& a : tree) {
    if (!a.actions.empty()) {
      EXPECT_FALSE(a.name.empty()) << a.role << " without a name in\n" << Text(tree);
    }
  }
  EXPECT_FALSE(Find(tree, "check box", offered[1].name)->Has("checked"));
  // Pages not shown are not in the tree.
  EXPECT_EQ(Find(tree, "push button", "Start now"), nullptr) << Text(tree);

  // The agreement ticked and the install started through the actions.
  ASSERT_TRUE(Click(app, "check box", offered[1].name));
  EXPECT_TRUE(qevtest::WaitUntil([&] {
    const std::vector<Accessible> now = Dump(app);
    const Accessible* box = Find(now, "check box", offered[1].name);
    return box && box->Has("checked");
  }, 10000));
  ASSERT_TRUE(Click(app, "push button", "Install now"));

  // The tree follows the page: the start page's controls leave, the download page's come.
  EXPECT_TRUE(qevtest::WaitUntil([&] { return Find(Dump(app), "push button", "Install now") == nullptr; }, 20000));
  EXPECT_TRUE(qevtest::WaitUntil([&] { return Find(Dump(app), "progress bar", "") != nullptr || Find(Dump(app), "progress bar", "0%") != nullptr; }, 20000))
      << Text(Dump(app));

  ASSERT_TRUE(qevtest::WaitForInstallerLog(box, "[INFO] QevWnd Install success.\n", 90000)) << Log();
  const qevtest::RunResult result = run.get();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(GetAllProductInstalledVersions(L"Corvane", 5037), std::vector<std::wstring>{L"1.2.3.9"});
}

}  // namespace
