#include "manager/CrashTrack.h"

#include "manager/QevMgr.h"
#include "reporting/CrashReport.h"

namespace {

// Copies the tasks' results into the track record; true when the run has tasks, so that a
// report is worth sending.
bool SummaryForCrash() { return QevMgr::Instance().TrackSummary(); }

}  // namespace

void RegisterCrashTrackSummary() { SetCrashTrackSummary(&SummaryForCrash); }
