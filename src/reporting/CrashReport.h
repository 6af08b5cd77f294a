#pragma once
// What a crash tells the maker: the crash record and "closetype" 5 in the track record, the
// "downloader_crash" event, and the track report when the run has tasks. Runs on the crash
// handler's hook thread after the dump is written.
#include <string>

#include "reporting/TrackRecord.h"
#include "platform/crash/CrashHandler.h"

// The track summary of the install manager: fills the task results into the track record
// and answers whether the task list is not empty.
using CrashTrackSummary = bool (*)();
void SetCrashTrackSummary(CrashTrackSummary summary);

// The crash record of a crash: an address in no module leaves file and section empty.
CrashRecord CrashRecordOf(const crash::CrashInfo& info);

// The hook itself; RegisterCrashReports adds it to the crash handler.
void ReportCrashOf(const crash::CrashInfo& info);
void RegisterCrashReports();
