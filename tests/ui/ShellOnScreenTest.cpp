// The desktop services with a screen (Xvfb), in qev-skinview: the folder picker leaves the
// installer's loop serving its timers and workers while it is open, and the tray icon is
// added only where a tray host shows it, its balloon reaching the desktop's notifications.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "FakeDesktopBus.h"
#include "ScreenSession.h"
#include "support/Sandbox.h"
#include "support/WaitUntil.h"

namespace {

using uitest::FakeDesktop;

class ShellOnScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!x.Start(why)) FAIL() << "no screen for this test: " << why;
    if (access("/usr/bin/xdotool", X_OK) != 0) FAIL() << "xdotool is not installed (scripts/bootstrap installs it)";
  }
  bool Open(uitest::SkinViewer& v, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{qevtest::BinPath("qev-skinview"), "--skin-dir", qevtest::SourcePath("data/skin"),
                                  "--file", "messagebox.xml", "--at", "40,40", "--no-web"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::string why;
    const bool ok = v.StartProgram(x, argv, "messagebox.xml", why);
    EXPECT_TRUE(ok) << why;
    return ok;
  }
  // Keys to the picker window once it is on screen.
  bool KeysToPicker(const std::string& title, const std::vector<std::string>& keys) {
    std::vector<std::string> args{"search", "--sync", "--name", title, "windowfocus", "--sync"};
    args.insert(args.end(), keys.begin(), keys.end());
    return uitest::XdoTool(x, args);
  }

  uitest::XvfbServer x;
};

TEST_F(ShellOnScreenTest, FolderPickerKeepsTimersAndWorkersRunningWhileOpen) {
  struct Case {
    const char* what;
    std::vector<std::string> keys;  // none: the program quits while the picker is open
    bool pick;                      // the answer is the folder typed
  } cases[] = {
      {"cancelled", {"key", "Escape"}, false},
      {"chosen", {"key", "ctrl+l", "type", "@FOLDER@"}, true},
      {"quit while open", {}, false},
  };
  const std::string folder = std::filesystem::temp_directory_path().string() + "/qev-picked-" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uitest::SkinViewer v;
    if (!Open(v)) return;
    v.Send("pick Choose the folder");
    // Both come while the picker is still open (nothing has closed it yet), in either order.
    std::set<std::string> served{v.WaitFor("picker-", 6000), v.WaitFor("picker-", 6000)};
    EXPECT_EQ(served, (std::set<std::string>{"picker-timer", "picker-worker-call"}));
    std::vector<std::string> keys;
    for (const std::string& k : c.keys) keys.push_back(k == "@FOLDER@" ? folder + "/" : k);
    if (keys.empty()) {
      // The quit ends the picker as a cancel and still reaches the program's own loop.
      v.Send("quit");
    } else {
      ASSERT_TRUE(KeysToPicker("Choose the folder", keys));
    }
    if (c.pick) {
      // The typed folder, then the picker's own accept key.
      usleep(300000);
      ASSERT_TRUE(KeysToPicker("Choose the folder", {"key", "alt+s"}));
    }
    EXPECT_EQ(v.WaitFor("picked ", 8000), c.pick ? "picked " + folder + "/" : "picked cancel");
    EXPECT_EQ(v.Quit(), 0);
  }
  std::filesystem::remove_all(folder);
}

TEST_F(ShellOnScreenTest, TrayIconOnlyWhereAHostShowsItAndItsBalloonIsANotification) {
  struct Case {
    const char* what;
    FakeDesktop::Services services;
    const char* library;  // nullptr: the usual names
    bool added;
  } cases[] = {
      {"no watcher", {false, false, true}, nullptr, false},
      {"watcher without a host", {true, false, true}, nullptr, false},
      {"host", {true, true, true}, nullptr, true},
      {"host, no tray library", {true, true, true}, "libqev-no-such-indicator.so.1", false},
      {"host, no notification server", {true, true, false}, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uitest::PrivateSessionBus bus;
    FakeDesktop desktop;
    std::string why;
    ASSERT_TRUE(bus.Start(why)) << why;
    ASSERT_TRUE(desktop.Start(bus.Address(), c.services, why)) << why;
    uitest::SkinViewer v;
    v.extraEnv["DBUS_SESSION_BUS_ADDRESS"] = bus.Address();
    std::vector<std::string> extra;
    if (c.library) extra = {"--tray-library", c.library};
    if (!Open(v, extra)) return;
    v.Send("tray " + qevtest::SourcePath("data/icon.png"));
    EXPECT_EQ(v.WaitFor("tray ", 8000), c.added ? "tray added" : "tray failed");
    // An icon added is one the host shows: it registered with the watcher.
    if (c.added) {
      EXPECT_TRUE(qevtest::WaitUntil([&] { return !desktop.Items().empty(); }, 5000));
    }
    if (c.added && c.services.notifications) {
      ASSERT_TRUE(qevtest::WaitUntil([&] { return !desktop.Notifications().empty(); }, 5000));
      const FakeDesktop::Notification n = desktop.Notifications()[0];
      EXPECT_EQ(n.summary, "Lumen");
      EXPECT_EQ(n.body, "Lumen: 40% done");
      EXPECT_EQ(n.imageWidth, 64);
      // A click on the balloon is a click on the icon.
      usleep(200000);  // the id has come back to the viewer
      desktop.Click(n.id);
      EXPECT_EQ(v.WaitFor("tray-activate", 5000), "tray-activate");
      v.Send("untray");
      EXPECT_TRUE(qevtest::WaitUntil([&] { return !desktop.Closed().empty(); }, 5000));
    } else {
      v.Send("sync");
      EXPECT_EQ(v.WaitFor("synced", 5000), "synced");
      EXPECT_TRUE(desktop.Notifications().empty());
      if (!c.added) {
        EXPECT_TRUE(desktop.Items().empty());
      }
    }
    EXPECT_EQ(v.Quit(), 0);
  }
}

}  // namespace
