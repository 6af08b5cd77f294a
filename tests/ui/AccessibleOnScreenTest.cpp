// The windows as a screen reader finds them, over an accessibility bus of the test's own on a
// private Xvfb: the packed installer's start page read by roles and names and the install run
// by the accessible actions alone, and the prompts (stop, the message box forms, the privacy
// box) read as title, text and buttons and answered the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iostream>
#include <map>
#include <memory>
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

// One line of the client's dump: depth|role|name|states|actions|text.
struct Accessible {
  // Nesting level as the client prints it; Text indents two spaces for each level.
  int depth = 0;
  std::string role, name, states, actions, text;
  // Matches whole space-separated words: with states "showing enabled", Has("show") looks for "
  // show " in " showing enabled " and finds nothing.
  bool Has(const std::string& state) const { return (" " + states + " ").find(" " + state + " ") != std::string::npos; }
};

// The client's lines are fields between bars.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  size_t start = 0;
  // Splits at every bar and keeps empty fields, so n bars give n+1 fields: "a||b" gives "a", "",
  // "b", and a line with no bar gives one field.
  for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) f.push_back(line.substr(start, bar - start));
  f.push_back(line.substr(start));
  return f;
}

std::vector<Accessible> ParseDump(const std::string& out) {
  std::vector<Accessible> all;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = Fields(line);
    // Lines without exactly six fields are skipped, so a name or text holding a bar drops its
    // line. stoi throws if the depth field is not a number.
    if (f.size() != 6) continue;
    all.push_back(Accessible{std::stoi(f[0]), f[1], f[2], f[3], f[4], f[5]});
  }
  return all;
}

// The first match in dump order, comparing role and name exactly; null when there is none.
const Accessible* Find(const std::vector<Accessible>& tree, const std::string& role, const std::string& name) {
  for (const Accessible& a : tree) {
    if (a.role == role && a.name == name) return &a;
  }
  return nullptr;
}

// The tree as indented text for failure messages: role, quoted name, states in brackets and any
// text.
std::string Text(const std::vector<Accessible>& tree) {
  std::string out;
  for (const Accessible& a : tree) out += std::string(a.depth * 2, ' ') + a.role + " '" + a.name + "' [" + a.states + "]" + (a.text.empty() ? "" : " text '" + a.text + "'") + "\n";
  return out;
}

// The listener's lines: ms|object|role|name|value (a value only for value changes).
struct Told {
  std::string events;
  // Keys are the object plus " value" or " name", so a progress bar's value changes and its name
  // changes are timed apart.
  std::map<std::string, std::vector<long>> times;  // by object and what changed
  size_t progressValues = 0, percentTexts = 0;
  std::string lastValue, lastPercent;
};

// Lines without five fields are skipped, and a non-empty fifth field marks a value change.
// progressValues counts only the value changes of progress bars; percentTexts counts labels whose
// name holds '%'. The last of each is kept for checks on the final state.
Told ParseTold(const std::string& events) {
  Told t;
  t.events = events;
  std::istringstream in(events);
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> f = Fields(line);
    if (f.size() != 5) continue;
    const bool value = !f[4].empty();
    if (f[2] == "progress bar" && value) {
      ++t.progressValues;
      t.lastValue = f[4];
    }
    if (f[2] == "label" && f[3].find('%') != std::string::npos) {
      ++t.percentTexts;
      t.lastPercent = f[3];
    }
    t.times[f[1] + (value ? " value" : " name")].push_back(std::stol(f[0]));
  }
  return t;
}

// Within each key, times are compared in the order they were read: 0, 950, 1800 pass, while 0, 500
// fails because its gap is under 900 ms.
void ExpectAtMostOnceASecond(const Told& t) {
  for (const auto& [object, times] : t.times) {
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 900) << object << "\n" << t.events;
  }
}

class AccessibleOnScreenTest : public ::testing::Test {
 protected:
  uitest::XvfbServer x;
  uitest::AccessibilityBus bus;

  // FAIL only returns from SetUp, so subclasses check HasFatalFailure before they go on.
  void SetUp() override {
    std::string why;
    if (!x.Start(why)) FAIL() << "no screen for this test: " << why;
    ASSERT_TRUE(bus.Start(why)) << why;
  }

  // A non-zero exit is recorded as a failure, but the output is still parsed and may give an empty
  // tree.
  std::vector<Accessible> Dump(const std::string& app) {
    const qevtest::RunResult r = bus.Client({"dump", app});
    EXPECT_EQ(r.exitCode, 0) << app << ": " << r.err;
    return ParseDump(r.out);
  }
  // The client's own time-out is the wait plus 10 s, so the default 20 s wait runs under 30000 ms
  // and the client's wait ends first.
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
    // Stops here when the screen or the bus failed to start, because the base SetUp returned only
    // from itself.
    if (HasFatalFailure()) return;
    const std::string package = qevtest::PackSetupPackage(box);
    ASSERT_FALSE(package.empty());
    qevtest::RecordDesktopOpener(box);
    ASSERT_TRUE(sim.Start(qevtest::SampleScenario(package, "[fault]\nmethod = GET\npath = /pkg/product.exe\nrate = 65536\n")))
        << sim.Error();
    qevtest::PointAnalyticsAt(box, sim);
  }

  std::string Log() const { return qevtest::InstallerLog(box); }

  // A failed run is not left to its time-out.
  void TearDown() override {
    // m_hwnd stays 0 when the installer never started, and then nothing is posted.
    if (HasFailure() && m_hwnd) plat::PostMessage(m_hwnd, qevwnd::WM_APP_EXIT);
  }
  plat::HWND m_hwnd = 0;

  plat::HWND Start(const std::string& setupScenario, std::future<qevtest::RunResult>& run) {
    const std::string installer = qevtest::PackSampleInstaller(box, sim, "data/skin", "0");
    EXPECT_FALSE(installer.empty());
    // bus.Environment is applied last, so its session bus address replaces any address from the
    // screen's or the installer's environment; QEV_HEADLESS and PKEXEC_UID are then set over
    // everything.
    std::map<std::string, std::string> env = bus.Environment(qevtest::InstallerEnv(box, x.Environment(), setupScenario));
    env["QEV_HEADLESS"] = "";
    env["PKEXEC_UID"] = "65534";
    // The run gets 120000 ms, and the window is kept for TearDown.
    m_hwnd = qevtest::StartInstaller(box, installer, env, 120000, run);
    return m_hwnd;
  }
};

TEST_F(AccessibleInstallTest, TheStartPageIsReadAndTheInstallRunByActionsAlone) {
  std::future<qevtest::RunResult> run;
  ASSERT_NE(Start("* delay_ms=300\n5037 exe=lumen\n5037 version=1.2.3.9\n", run), 0u) << Log();
  const std::string app = "lumen_setup";
  // On failure, the message holds the client's list of applications and the app's dump output and
  // errors.
  ASSERT_TRUE(Wait(app, "push button", "Install now")) << "applications: " << bus.Client({"apps"}).out << bus.Client({"dump", app}).out << bus.Client({"dump", app}).err;

  const std::vector<Accessible> tree = Dump(app);
  ASSERT_FALSE(tree.empty());
  EXPECT_EQ(tree[0].role, "application");
  // The frame is looked up by the name of the dump's second entry, or by an empty name when the
  // dump has only one entry.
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
    // Each offered control must be showing, enabled and focusable at once, and its only action
    // must be click.
    EXPECT_TRUE(a->Has("showing") && a->Has("enabled") && a->Has("focusable")) << e.name << ": " << a->states;
    EXPECT_EQ(a->actions, "click") << e.name;
  }
  EXPECT_NE(Find(tree, "label", "Corvane Lumen"), nullptr) << Text(tree);
  // Nothing a user can press goes unnamed (the image-only ones are named by their tooltip).
  for (const Accessible& a : tree) {
    // Any entry with an action must have a name.
    if (!a.actions.empty()) {
      EXPECT_FALSE(a.name.empty()) << a.role << " without a name in\n" << Text(tree);
    }
  }
  // Dereferenced without a check because the loop above has already asserted that this check box
  // exists.
  EXPECT_FALSE(Find(tree, "check box", offered[1].name)->Has("checked"));
  // Pages not shown are not in the tree.
  EXPECT_EQ(Find(tree, "push button", "Start now"), nullptr) << Text(tree);

  // The agreement ticked and the install started through the actions.
  ASSERT_TRUE(Click(app, "check box", offered[1].name));
  // The click only starts the action, so the ticked state is polled through fresh dumps for up to
  // 10 s.
  EXPECT_TRUE(qevtest::WaitUntil([&] {
    const std::vector<Accessible> now = Dump(app);
    const Accessible* box = Find(now, "check box", offered[1].name);
    return box && box->Has("checked");
  }, 10000));
  // Changes told while the download and the install run.
  auto told = std::async(std::launch::async, [&] { return bus.Client({"listen", app, "12"}, 30000).out; });
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(Click(app, "push button", "Install now"));

  // The tree follows the page: the start page's controls leave, the download page's come.
  EXPECT_TRUE(qevtest::WaitUntil([&] { return Find(Dump(app), "push button", "Install now") == nullptr; }, 20000));
  // The download page's progress bar is accepted with either an empty name or "0%".
  EXPECT_TRUE(qevtest::WaitUntil([&] { return Find(Dump(app), "progress bar", "") != nullptr || Find(Dump(app), "progress bar", "0%") != nullptr; }, 20000))
      << Text(Dump(app));

  // Waits up to 90 s for the success line; run.get then blocks until the installer exits.
  ASSERT_TRUE(qevtest::WaitForInstallerLog(box, "[INFO] QevWnd Install success.\n", 90000)) << Log();
  const qevtest::RunResult result = run.get();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(GetAllProductInstalledVersions(L"Corvane", 5037), std::vector<std::wstring>{L"1.2.3.9"});

  // The progress was told as it went, each object at most once a second.
  const Told t = ParseTold(told.get());
  // More than one of each, so progress was told while it moved and not only at its end.
  EXPECT_GT(t.progressValues, 1u) << t.events;
  EXPECT_GT(t.percentTexts, 1u) << t.events;
  ExpectAtMostOnceASecond(t);
}

// A progress that moves ten times a second is told once a second, and its last state is told.
TEST_F(AccessibleOnScreenTest, FastProgressIsToldOnceASecondEndingOnItsLastValue) {
  uitest::SkinViewer viewer;
  viewer.extraEnv = bus.Environment({});
  std::string why;
  ASSERT_TRUE(viewer.Start(x, "skin.xml", false, why)) << why;
  ASSERT_TRUE(Wait("qev-skinview", "push button", "Install now"));
  // The download page in place of the start page: the tree follows.
  viewer.Send("visible lay_before 0");
  viewer.Send("visible lay_download 1");
  ASSERT_TRUE(Wait("qev-skinview", "progress bar", ""));
  const std::vector<Accessible> page = Dump("qev-skinview");
  EXPECT_EQ(Find(page, "push button", "Install now"), nullptr) << Text(page);
  EXPECT_NE(Find(page, "label", "0%"), nullptr) << Text(page);

  auto told = std::async(std::launch::async, [&] { return bus.Client({"listen", "qev-skinview", "6"}, 20000).out; });
  std::this_thread::sleep_for(1500ms);
  // Thirty steps 100 ms apart set values 3, 6, ... 90 over about three seconds. Told at most once
  // a second, that gives between 2 and 5 values, and the last one told must still be 90 with the
  // label at "90%".
  for (int v = 1; v <= 30; ++v) {
    viewer.Send("set progress_download value " + std::to_string(v * 3));
    viewer.Send("set lbl_progress_value text " + std::to_string(v * 3) + "%");
    std::this_thread::sleep_for(100ms);
  }
  const Told t = ParseTold(told.get());
  EXPECT_GE(t.progressValues, 2u) << t.events;
  EXPECT_LE(t.progressValues, 5u) << t.events;
  ExpectAtMostOnceASecond(t);
  EXPECT_EQ(t.lastValue, "90") << t.events;
  EXPECT_EQ(t.lastPercent, "90%") << t.events;
  EXPECT_EQ(viewer.Quit(), 0);
}

// --- the prompts ---

class AccessiblePromptTest : public AccessibleOnScreenTest {
 protected:
  // The program shows the prompt; its tree once the button asked for is there.
  std::vector<Accessible> Open(const std::vector<std::string>& argv, const std::string& app, const std::string& button) {
    // Each call replaces the viewer, and the unique_ptr destroys the one before it.
    viewer = std::make_unique<uitest::SkinViewer>();
    viewer->extraEnv = bus.Environment({});
    std::string why;
    EXPECT_TRUE(viewer->StartProgram(x, argv, app, why)) << why;
    // Returns the dump only after the client has found the requested button, or after that wait
    // has failed.
    EXPECT_TRUE(Wait(app, "push button", button)) << bus.Client({"dump", app}).out;
    return Dump(app);
  }
  std::unique_ptr<uitest::SkinViewer> viewer;
};

// Each prompt read as title, text and buttons, and answered through an action.
TEST_F(AccessiblePromptTest, PromptsAreReadAndAnsweredByActions) {
  struct Case {
    const char* box;
    const char* title;
    const char* text;  // the message, in a label or in the read-only text view
    std::vector<std::pair<const char*, const char*>> buttons;  // role, name
    const char* answer;
    const char* result;
  } cases[] = {
      {"stop", "Warning", "Are you sure you want to quit the installation?",
       {{"push button", "Close"}, {"push button", "OK"}, {"push button", "Cancel"}}, "OK", "result 1"},
      {"running", "Warning",
       "lumen is running. Please close it before the installation continues, or let the installer close it for you.",
       {{"push button", "Close it for me"}, {"push button", "I have closed it"}}, "I have closed it", "result 2"},
      {"disk", "Not enough disk space",
       "There is not enough free space on the disk. Please choose another folder or free up some disk space.",
       {{"push button", "Browse"}, {"push button", "Continue installing"}, {"push button", "Clean up disk"}},
       "Continue installing", "result 1"},
      {"notice", "", "This version or a newer one is already installed. Do you want to install it again?",
       {{"push button", "OK"}, {"push button", "Cancel"}}, "Cancel", "result 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    const std::vector<Accessible> tree =
        Open({qevtest::BinPath("qev-boxview"), "--skin-dir", qevtest::SourcePath("data/skin"), "--lang",
              qevtest::SourcePath("data/lang.xml"), "--box", c.box},
             "qev-boxview", c.buttons.back().second);
    // At least the application, the dialog and one more entry.
    ASSERT_GT(tree.size(), 2u);
    EXPECT_EQ(tree[1].role, "dialog") << Text(tree);
    // An empty title, as in the notice case, skips the title check.
    if (*c.title) {
      EXPECT_NE(Find(tree, "label", c.title), nullptr) << Text(tree);
    }
    // The message counts as shown if it is the name of a showing label or the text of a showing
    // text entry.
    const bool textShown = std::any_of(tree.begin(), tree.end(), [&](const Accessible& a) {
      return a.Has("showing") && ((a.role == "label" && a.name == c.text) || (a.role == "text" && a.text == c.text));
    });
    EXPECT_TRUE(textShown) << Text(tree);
    for (const auto& [role, name] : c.buttons) {
      const Accessible* b = Find(tree, role, name);
      ASSERT_NE(b, nullptr) << role << " '" << name << "' missing from\n" << Text(tree);
      EXPECT_EQ(b->actions, "click");
    }
    ASSERT_TRUE(Click("qev-boxview", "push button", c.answer));
    // The answer is read from the viewer's first line starting with "result ", and it must match
    // the result the case expects.
    EXPECT_EQ(viewer->WaitFor("result "), c.result);
    EXPECT_EQ(viewer->Quit(), 0);
  }
}

TEST_F(AccessiblePromptTest, ThePrivacyBoxIsReadAsTitleTextAndButtons) {
  const std::vector<Accessible> tree =
      Open({qevtest::BinPath("qev-skinview"), "--skin-dir", qevtest::SourcePath("data/skin"), "--window", "privacybox",
            "--lang", qevtest::SourcePath("data/lang.xml"), "--at", "40,40"},
           "qev-skinview", "Agree and install");
  const char* labels[] = {
      "Privacy and license",
      "Before you install, please read the documents below. By choosing Agree and install you accept them.",
      "Corvane respects your privacy and only uses your data as described there."};
  // Each label must be found by its exact text.
  for (const char* l : labels) EXPECT_NE(Find(tree, "label", l), nullptr) << l << "\n" << Text(tree);
  for (const auto& [role, name] : std::vector<std::pair<const char*, const char*>>{{"link", "Privacy Policy"},
                                                                                 {"link", "License Agreement"},
                                                                                 {"push button", "Agree and install"},
                                                                                 {"push button", "Disagree"}}) {
    const Accessible* b = Find(tree, role, name);
    ASSERT_NE(b, nullptr) << role << " '" << name << "' missing from\n" << Text(tree);
    // Each link and button must be enabled and showing, and its only action must be click.
    EXPECT_TRUE(b->Has("enabled") && b->Has("showing")) << b->states;
    EXPECT_EQ(b->actions, "click");
  }
  EXPECT_EQ(viewer->Quit(), 0);
}

}  // namespace
