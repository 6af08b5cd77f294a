// The tray's side of the desktop, against a session bus of the test's own: whether a tray
// host is there (without one no icon may be added, or a hidden window has no way back), the
// balloon as a desktop notification and its click, and the tray library loaded at run time.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>

#include "FakeDesktopBus.h"
#include "platform/Folders.h"
#include "shell/simpleLog.h"
#include "support/Sandbox.h"
#include "support/ScopedEnv.h"
#include "ui/toolkit/gtk/AppIndicatorLibrary.h"
#include "ui/toolkit/gtk/DesktopBus.h"
#include "ui/toolkit/gtk/SanitizerDefaults.h"

namespace {

using uitest::FakeDesktop;

class TrayDesktopTest : public ::testing::Test {
 protected:
  qevtest::Sandbox box;
  uitest::PrivateSessionBus bus;
  GDBusConnection* connection = nullptr;

  void SetUp() override {
    simpleLog::ResetForTesting();
    simpleLog::Create("cvQEV.log");
    std::string why;
    ASSERT_TRUE(bus.Start(why)) << why;
  }
  void TearDown() override {
    if (connection) g_object_unref(connection);
    simpleLog::ResetForTesting();
  }
  // Our connection to the test's bus, opened the way the installer opens the session bus.
  GDBusConnection* Connect() {
    connection = Open(bus.Address());
    return connection;
  }
  static GDBusConnection* Open(const std::string& address) {
    qevtest::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", address.c_str());
    return ui::OpenSessionBus();
  }
  static std::string Log() {
    std::string text;
    plat::ReadWholeFile(simpleLog::Instance()->ActivePath(), text);
    return text;
  }
  // Runs this thread's GLib sources (where GDBus delivers replies and signals) until pred.
  static bool Iterate(const std::function<bool()>& pred, int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(5000);
    }
    return true;
  }
};

TEST_F(TrayDesktopTest, HostIsPresentOnlyWhenTheWatcherHasOne) {
  struct Case {
    const char* what;
    bool watcher, host, present;
    const char* logged;
  } cases[] = {
      {"no watcher", false, false, false, "[WARN] tray unavailable: no StatusNotifier watcher"},
      {"watcher without host", true, false, false, "[WARN] tray unavailable: no StatusNotifier host registered."},
      {"watcher with host", true, true, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uitest::PrivateSessionBus own;
    std::string why;
    ASSERT_TRUE(own.Start(why)) << why;
    FakeDesktop desktop;
    ASSERT_TRUE(desktop.Start(own.Address(), {c.watcher, c.host, false}, why)) << why;
    GDBusConnection* b = Open(own.Address());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ui::StatusNotifierHostPresent(b), c.present);
    g_object_unref(b);
    if (c.logged) {
      EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    }
  }
  // No session bus at all: no host either.
  GDBusConnection* none = Open("unix:path=/nonexistent");
  EXPECT_EQ(none, nullptr);
  EXPECT_FALSE(ui::StatusNotifierHostPresent(none));
  EXPECT_NE(Log().find("[WARN] no session bus:"), std::string::npos);
}

TEST_F(TrayDesktopTest, BalloonIsANotificationWhoseClickActivatesAndWhichCloseWithdraws) {
  FakeDesktop desktop;
  std::string why;
  ASSERT_TRUE(desktop.Start(bus.Address(), {true, true, true}, why)) << why;
  ASSERT_NE(Connect(), nullptr);
  std::string png;
  ASSERT_TRUE(plat::ReadWholeFile(qevtest::SourcePath("data/icon.png"), png));
  int clicks = 0;
  ui::CBalloonNotifier balloon;
  balloon.Show(connection, "Lumen", "Lumen: 40% done", png, 1000, [&] { ++clicks; });
  ASSERT_TRUE(Iterate([&] { return desktop.Notifications().size() == 1; }));
  FakeDesktop::Notification n = desktop.Notifications()[0];
  EXPECT_EQ(n.summary, "Lumen");
  EXPECT_EQ(n.body, "Lumen: 40% done");
  EXPECT_EQ(n.timeout, 1000);
  EXPECT_TRUE(n.suppressSound);
  EXPECT_EQ(n.imageWidth, 64);
  EXPECT_EQ(n.replaces, 0u);
  EXPECT_EQ(n.actions, (std::vector<std::string>{"default", ""}));

  // Another notification's click is not ours.
  desktop.Click(n.id + 1);
  desktop.Click(n.id);
  ASSERT_TRUE(Iterate([&] { return clicks == 1; }));
  Iterate([] { return false; }, 100);
  EXPECT_EQ(clicks, 1);

  // A second balloon replaces the first; closing withdraws it and forgets the click.
  balloon.Show(connection, "Lumen", "Lumen: 60% done", "", 1000, [&] { clicks += 10; });
  ASSERT_TRUE(Iterate([&] { return desktop.Notifications().size() == 2; }));
  EXPECT_EQ(desktop.Notifications()[1].replaces, n.id);
  EXPECT_EQ(desktop.Notifications()[1].imageWidth, 0);
  Iterate([] { return false; }, 100);  // its answer arrives
  balloon.Close();
  ASSERT_TRUE(Iterate([&] { return desktop.Closed().size() == 1; }));
  EXPECT_EQ(desktop.Closed()[0], n.id);
  desktop.Click(n.id);
  Iterate([] { return false; }, 200);
  EXPECT_EQ(clicks, 1);
}

TEST_F(TrayDesktopTest, BalloonWithoutANotificationServerIsLoggedOnly) {
  FakeDesktop desktop;
  std::string why;
  ASSERT_TRUE(desktop.Start(bus.Address(), {true, true, false}, why)) << why;
  ASSERT_NE(Connect(), nullptr);
  ui::CBalloonNotifier balloon;
  balloon.Show(connection, "Lumen", "text", "", 1000, nullptr);
  ASSERT_TRUE(Iterate([] { return Log().find("[WARN] tray balloon not shown:") != std::string::npos; })) << Log();
  balloon.Show(nullptr, "Lumen", "text", "", 1000, nullptr);
  EXPECT_NE(Log().find("[WARN] tray balloon not shown: no session bus"), std::string::npos);
}

TEST_F(TrayDesktopTest, TrayLibraryIsLoadedWhenPresentAndItsAbsenceLogged) {
  EXPECT_EQ(ui::AppIndicatorLibrary::Open({"libqev-no-such-indicator.so.1", "libqev-none.so.3"}), nullptr);
  EXPECT_NE(Log().find("[WARN] tray unavailable: no tray library (libqev-no-such-indicator.so.1, libqev-none.so.3), "
                       "the window stays on screen."),
            std::string::npos)
      << Log();
  // A library without the entry points is no tray library either.
  EXPECT_EQ(ui::AppIndicatorLibrary::Open({"libz.so.1"}), nullptr);
  EXPECT_NE(Log().find("[WARN] tray unavailable: libz.so.1 has no app_indicator_new"), std::string::npos);
  // The machine's own, as the installer finds it (the build needs its headers, so it is here).
  EXPECT_NE(ui::AppIndicatorLibrary::Open({"libqev-no-such-indicator.so.1", "libayatana-appindicator3.so.1"}), nullptr);
  EXPECT_NE(Log().find("[INFO] tray library libayatana-appindicator3.so.1 loaded."), std::string::npos);
}

}  // namespace
