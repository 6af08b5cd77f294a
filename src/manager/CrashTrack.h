#pragma once
// The install manager's part of a crash report: the track summary the crash path runs
// before it sends the track report.
void RegisterCrashTrackSummary();
