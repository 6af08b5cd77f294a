#include "ui/ProgressModel.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qevwnd;

namespace {

TEST(DownloadProgress, BytesOfAllTasksBecomeTheRealProgress) {
  struct Case {
    const char* what;
    int64_t total, downloaded;
    int32_t tasks, underWay;
    bool privacy;
    const wchar_t* share;
    double want;
  } cases[] = {
      {"normal mode: every byte of every task is 70", 1000, 1000, 3, 3, false, L"", 70.0},
      {"normal mode: half of one of two tasks under way", 1000, 500, 2, 1, false, L"", 17.5},
      {"privacy: 20 % with share 40 is (0.5)^0.6 x 80", 100, 20, 1, 1, true, L"40", std::pow(0.5, 0.6) * 80},
      {"privacy: 70 % with share 40 is 85", 100, 70, 1, 1, true, L"40", 85.0},
      {"privacy: an empty share counts as 40", 100, 70, 1, 1, true, L"", 85.0},
      {"privacy: share below 10 becomes 10", 100, 10, 1, 1, true, L"3", 80.0},
      {"privacy: share above 80 becomes 80", 100, 90, 1, 1, true, L"95", 80.0 + 10.0 / 20 * 10},
      {"privacy: a share that is no number counts as 40", 100, 40, 1, 1, true, L"x", 80.0},
      {"nothing known yet", 0, 0, 1, 1, false, L"", -1},
      {"no task yet", 100, 0, 0, 0, false, L"", -1},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(DownloadProgress(c.total, c.downloaded, c.tasks, c.underWay, c.privacy, c.share), c.want, 1e-9) << c.what;
  }
  EXPECT_NEAR(DownloadProgress(100, 20, 1, 1, true, L"40"), 52.78, 0.01);
}

TEST(ProgressTick, CreepsFromTheInstallPhaseAtTheConfiguredTime) {
  ProgressInputs in;
  in.real = 69;
  in.realPrecise = 69;
  in.installTimeSeconds = 240;
  ProgressState s;
  for (int second = 1; second <= 8; ++second) {
    ProgressTick(in, s);
    EXPECT_DOUBLE_EQ(s.creep, 0.125 * second);
  }
  for (int i = 0; i < 400; ++i) ProgressTick(in, s);
  EXPECT_DOUBLE_EQ(s.creep, 28);  // stops at its cap

  ProgressState below;
  in.real = 68;
  ProgressTick(in, below);
  EXPECT_EQ(below.creep, 0);

  // Privacy-postponed: from 90, a third of the speed, capped at 9.
  ProgressInputs privacy;
  privacy.privacy = true;
  privacy.real = 90;
  privacy.realPrecise = 90;
  ProgressState p;
  ProgressTick(privacy, p);
  EXPECT_NEAR(p.creep, 10.0 / 240, 1e-12);
  for (int i = 0; i < 1000; ++i) ProgressTick(privacy, p);
  EXPECT_DOUBLE_EQ(p.creep, 9);
}

TEST(ProgressTick, CreepWaitsWhileTheUserAnswers) {
  for (const auto& [dialog, picker] : {std::pair{true, false}, std::pair{false, true}}) {
    ProgressInputs in;
    in.real = 70;
    in.dialogOpen = dialog;
    in.pickerOpen = picker;
    ProgressState s;
    s.creep = 3;
    ProgressTick(in, s);
    EXPECT_EQ(s.creep, 3) << dialog << picker;
  }
}

TEST(ProgressTick, BarNeverMovesBackwards) {
  ProgressInputs in;
  ProgressState s;
  const int reals[] = {10, 40, 70, 69, 20, 0, 50};
  int last = 0;
  for (int r : reals) {
    in.real = r;
    in.realPrecise = r;
    const ProgressTickResult t = ProgressTick(in, s);
    EXPECT_GE(t.barValue, last) << r;
    EXPECT_GE(s.bar, s.shown);
    last = t.barValue;
  }
  // The real progress dropped after a retry; the shown one follows it, the bar does not.
  EXPECT_LT(s.shown, last);
}

TEST(ProgressTick, CurveLiftsNormalModeOnly) {
  struct Case {
    bool privacy;
    int real;
    int wantShown;
  } cases[] = {
      {false, 0, 1},                                                           // never below 1
      {false, 10, static_cast<int>(100 * std::erf(0.024 * 10 / std::sqrt(2.0)))},  // 18
      {false, 50, static_cast<int>(100 * std::erf(0.024 * 50 / std::sqrt(2.0)))},  // 76
      {false, 100, 100},
      {true, 10, 10},
      {true, 0, 0},
  };
  for (const Case& c : cases) {
    ProgressInputs in;
    in.privacy = c.privacy;
    in.real = c.real;
    in.realPrecise = c.real;
    ProgressState s;
    ProgressTick(in, s);
    EXPECT_EQ(s.shown, c.wantShown) << c.privacy << " " << c.real;
  }
  EXPECT_DOUBLE_EQ(LiftCurve(99), 99);  // never below x
}

TEST(ProgressTick, PercentCreepsToItsCapAndNeverPasses) {
  ProgressInputs in;
  in.real = 70;
  in.realPrecise = 70;
  ProgressState s;
  s.percent = 93;
  ProgressTick(in, s);
  EXPECT_NEAR(s.percent, 93 + (99.99 - 93) * 0.015, 1e-9);
  s.percent = 99.9;
  ProgressTick(in, s);
  EXPECT_NEAR(s.percent, 99.903, 1e-9);  // at least 0.003 a second above 93
  for (int i = 0; i < 100; ++i) ProgressTick(in, s);
  EXPECT_DOUBLE_EQ(s.percent, 99.99);
  EXPECT_EQ(PercentText(s.percent), L"99.99%");
  // Below 93 it follows the precise value, upwards only.
  ProgressState low;
  low.percent = 50;
  in.privacy = true;
  in.real = in.realPrecise = 40;
  ProgressTick(in, low);
  EXPECT_EQ(low.percent, 50);
  in.realPrecise = 60.5;
  ProgressTick(in, low);
  EXPECT_DOUBLE_EQ(low.percent, 60.5);
}

TEST(ProgressTick, InstallProgressFillsTheLastTenthAndFolderWaitCaps) {
  ProgressInputs in;
  in.real = 100;
  in.realPrecise = 100;
  in.installProgress = 40;
  ProgressState s;
  s.bar = 90;
  s.shown = 90;
  in.privacy = true;
  in.real = in.realPrecise = 90;
  ProgressTickResult t = ProgressTick(in, s);
  EXPECT_TRUE(t.installTransfer);
  EXPECT_EQ(t.barValue, 94);
  in.installProgress = 10;  // a later, smaller report does not pull the bar back
  t = ProgressTick(in, s);
  EXPECT_EQ(t.barValue, 94);

  ProgressInputs wait;
  wait.privacy = true;
  wait.real = wait.realPrecise = 95;
  wait.waitingForFolder = true;
  ProgressState w;
  t = ProgressTick(wait, w);
  EXPECT_EQ(t.barValue, 80);
  EXPECT_LE(w.percent, 80);
}

TEST(RemainingSeconds, SizeBoundsTheEstimate) {
  struct Case {
    uint64_t bytes;
    int shown;
    int want;
  } cases[] = {
      {2ull << 30, 0, 300},   // 2 GB: at most 300 s
      {2ull << 30, 50, 150},
      {1ull << 20, 0, 60},    // 1 MB: still 60 x (1 - shown/100)
      {1ull << 20, 25, 45},
      {600ull << 20, 0, 200},
      {600ull << 20, 100, 0},
      {0, 120, 0},            // never below 0
  };
  for (const Case& c : cases) EXPECT_EQ(RemainingSeconds(c.bytes, c.shown), c.want) << c.bytes << " " << c.shown;
}

}  // namespace
