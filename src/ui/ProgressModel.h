#pragma once
// The arithmetic behind the download page's progress: bytes of all tasks to the real
// progress, the once-a-second display tick (creep, curve, bar, percent text) and the
// remaining-time estimate. Pure functions; the window keeps the state and shows the values.
#include <cstdint>
#include <string>

namespace qevwnd {

// The real progress from the engine's totals; < 0 when there is nothing to compute (no
// size or no task yet). privacyShare: the server's "download_process_config" text.
double DownloadProgress(int64_t total, int64_t downloaded, int32_t taskCount, int32_t tasksUnderWay, bool privacy,
                        const std::wstring& privacyShare);
// The server's download share in privacy-postponed mode: 40 when empty or unreadable,
// clamped to 10..80.
double PrivacyDownloadShare(const std::wstring& text);

// 100 * erf(0.024 x / sqrt 2), never below x and never below 1: early progress moves
// faster than the bytes, late progress never slower.
double LiftCurve(double x);

struct ProgressInputs {
  bool privacy = false;
  int real = 0;               // the flow's progress, integer part
  double realPrecise = 0;     // the same with its fraction
  int installTimeSeconds = 240;
  bool dialogOpen = false;    // a message box or the install confirmation
  bool pickerOpen = false;    // the download page's folder picker
  bool waitingForFolder = false;  // privacy-postponed mode: the install gate is closed
  int installProgress = 0;    // what the setup program last reported, 0..100
};

struct ProgressState {
  double creep = 0;
  int shown = 0;       // the lifted candidate of the last tick
  int bar = 0;         // running maximum of shown; what bar, taskbar and tray show
  double percent = 0;  // behind the percent text, at most 99.99
};

struct ProgressTickResult {
  int barValue = 0;         // the value to put into the progress bar this tick
  bool installTransfer = false;  // the setup program's progress decided barValue
};

// One tick of the progress timer: updates state and says what the bar shows.
ProgressTickResult ProgressTick(const ProgressInputs& in, ProgressState& state);

// "%.2f%%" of the percent value.
std::wstring PercentText(double percent);

// Seconds left, shown while downloading or installing: from the package size (3 MiB a
// second, between 60 and 300 seconds for the whole) and the shown progress.
int RemainingSeconds(uint64_t packageBytes, int shown);

}  // namespace qevwnd
