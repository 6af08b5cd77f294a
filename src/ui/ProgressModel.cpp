/*
 * Computes the download page's progress numbers. DownloadProgress turns the engine's totals into
 * real progress, in privacy mode mapping the download share (PrivacyDownloadShare) onto 0..80 and
 * the rest onto 80..90. ProgressTick runs once per timer tick on the caller's ProgressState: it
 * adds creep once the real value stalls near its end, lifts outside privacy mode through
 * LiftCurve, keeps the bar a running maximum, and lets the setup program's percentage take over
 * the last tenth. The percent text value moves separately and slows near 99.99. RemainingSeconds
 * estimates time from package size and shown progress.
 */
#include "ui/ProgressModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>

namespace qevwnd {

double PrivacyDownloadShare(const std::wstring& text) {
  if (text.empty()) return 40;
  wchar_t* end = nullptr;
  // wcstod reads a leading number and ignores what follows. "abc", "inf" and "nan" give 40. "5"
  // clamps to 10 and "95" to 80.
  const double value = std::wcstod(text.c_str(), &end);
  if (end == text.c_str() || !std::isfinite(value)) return 40;
  return std::clamp(value, 10.0, 80.0);
}

double DownloadProgress(int64_t total, int64_t downloaded, int32_t taskCount, int32_t tasksUnderWay, bool privacy,
                        const std::wstring& privacyShare) {
  if (total <= 0 || taskCount <= 0) return -1;
  const double q = static_cast<double>(tasksUnderWay) / taskCount;
  // Bytes are scaled by the share of tasks under way. With 2 tasks, 1 under way and 50 of 100
  // bytes, p is 25, which gives 17.5 outside privacy mode.
  const double p = q * static_cast<double>(downloaded) * 100.0 / static_cast<double>(total);
  if (!privacy) return p * 0.7;
  const double u = PrivacyDownloadShare(privacyShare);
  // Below the share u, the download bends onto 0..80, and above it the rest fills 80..90. With u
  // 40: p 25 gives about 60.3, p 70 gives 85, p 100 gives 90. Both branches meet at 80 when p
  // equals u.
  if (u > p) return std::pow(std::max(p, 0.0) / u, 0.6) * 80.0;
  return (p - u) / (100.0 - u) * 10.0 + 80.0;
}

double LiftCurve(double x) {
  const double curve = 100.0 * std::erf(0.024 * x / std::sqrt(2.0));
  // Example: 50 lifts to about 77, 0 gives 1, 100 stays 100 because the curve falls below it.
  return std::max({x, curve, 1.0});
}

ProgressTickResult ProgressTick(const ProgressInputs& in, ProgressState& state) {
  const int threshold = in.privacy ? 90 : 69;
  // Below the threshold creep is reset. At or above it, creep grows each tick unless a dialog or
  // the picker is open, in which case it holds. With 240 s outside privacy mode it grows 0.125 per
  // tick and reaches the cap of 28 after 224 ticks.
  if (in.real < threshold) {
    state.creep = 0;
  } else if (!in.dialogOpen && !in.pickerOpen) {
    const double cap = in.privacy ? 9 : 28;
    const int seconds = in.installTimeSeconds > 0 ? in.installTimeSeconds : 240;
    state.creep = std::min(state.creep + (in.privacy ? 10.0 : 30.0) / seconds, cap);
  }
  double candidate = std::floor(in.real + state.creep);
  double precise = in.realPrecise + state.creep;
  if (!in.privacy) {
    candidate = std::floor(LiftCurve(candidate));
    precise = LiftCurve(precise);
  }
  state.shown = static_cast<int>(std::min(candidate, 100.0));
  // While the picker is open the bar is frozen. Otherwise it never moves back, except for the cap
  // of 80 just below.
  if (!in.pickerOpen) state.bar = std::max(state.bar, state.shown);
  if (in.waitingForFolder) {
    state.bar = std::min(state.bar, 80);
    precise = std::min(precise, 80.0);
  }
  ProgressTickResult result{state.bar, false};
  if (state.shown > 89 && in.installProgress > 0) {
    // The setup program's own percentage fills the last tenth; it never pulls the bar back.
    const int install = 90 + std::min(in.installProgress, 100) / 10;
    if (install >= state.bar) {
      result = {install, true};
      state.bar = install;
    }
  }
  if (state.percent >= 93) {
    // From 93 on, the value grows by 1.5% of its gap to 99.99, at least 0.003 per tick. For
    // example 93 becomes about 93.105. Below 93 it only follows precise upward.
    state.percent += std::max((99.99 - state.percent) * 0.015, 0.003);
  } else if (precise > state.percent) {
    state.percent = precise;
  }
  state.percent = std::min(state.percent, 99.99);
  return result;
}

std::wstring PercentText(double percent) {
  wchar_t text[32];
  std::swprintf(text, 32, L"%.2f%%", percent);
  return text;
}

int RemainingSeconds(uint64_t packageBytes, int shown) {
  // 3145728 bytes is 3 MiB, one second of the whole. Example: 600 MiB gives 200 s, and shown 40
  // leaves 120. A shown value above 100 gives 0.
  const uint64_t whole = std::min<uint64_t>(packageBytes / 3145728, 300);
  const double s = (1.0 - shown * 0.01) * static_cast<double>(std::max<uint64_t>(whole, 60));
  return std::max(0, static_cast<int>(s));
}

}  // namespace qevwnd
