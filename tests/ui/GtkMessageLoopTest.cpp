// The screen's message loop drains our queue from GLib. It needs no display, so it runs in
// every test run: a post from another thread must wake GLib's sleep, timers must come on
// time while GLib sleeps, and watched descriptors are served by GLib.
#include "ui/toolkit/gtk/GtkMessageLoop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace ui;

namespace {

using Clock = std::chrono::steady_clock;

TEST(GtkMessageLoop, PostFromAnotherThreadWakesTheSleepingLoop) {
  CGtkMessageLoop loop;
  const auto start = Clock::now();
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    plat::Message m;
    m.hwnd = 0;
    m.message = plat::WM_USER + 1;
    m.wParam = 7;
    EXPECT_TRUE(loop.PostMessage(m));
  });
  plat::Message got;
  ASSERT_TRUE(loop.GetMessage(got));
  poster.join();
  EXPECT_EQ(got.message, plat::WM_USER + 1);
  EXPECT_EQ(got.wParam, 7u);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST(GtkMessageLoop, TimersFireWhileGlibSleepsAndQuitEndsTheLoop) {
  CGtkMessageLoop loop;
  std::vector<uint32_t> ticks;
  loop.RegisterWindow(42, [&](const plat::Message& m) {
    if (m.message == plat::WM_TIMER) {
      ticks.push_back(static_cast<uint32_t>(m.wParam));
      if (ticks.size() == 3) loop.PostQuitMessage(9);
    }
    return int64_t{0};
  });
  ASSERT_TRUE(loop.SetTimer(42, 1982, 20));
  const auto start = Clock::now();
  EXPECT_EQ(loop.Run(), 9);
  const auto took = Clock::now() - start;
  EXPECT_EQ(ticks, (std::vector<uint32_t>{1982, 1982, 1982}));
  EXPECT_GE(took, std::chrono::milliseconds(55));
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(GtkMessageLoop, WatchedDescriptorIsServedAndCanUnwatchItself) {
  CGtkMessageLoop loop;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int calls = 0;
  int watch = 0;
  watch = loop.WatchReadable(fds[0], [&] {
    char c;
    if (read(fds[0], &c, 1) != 1) return;
    if (++calls == 2) {
      loop.Unwatch(watch);
      loop.PostQuitMessage(0);
    }
  });
  ASSERT_GT(watch, 0);
  std::thread writer([&] {
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(write(fds[1], "x", 1), 1);
    }
  });
  EXPECT_EQ(loop.Run(), 0);
  writer.join();
  EXPECT_EQ(calls, 2);  // the third byte came after the watch was gone
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
