#include "manager/CrashTrack.h"

#include "manager/QevMgr.h"
#include "reporting/CrashReport.h"

namespace {

// Answers whether the run has tasks, after copying their results into the track record.
// The manager keeps no task list yet, so there is nothing to copy and no report to send.
bool SummaryForCrash() { return false; }

}  // namespace

void RegisterCrashTrackSummary() { SetCrashTrackSummary(&SummaryForCrash); }
