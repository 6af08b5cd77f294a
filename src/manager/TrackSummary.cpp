// The per-task results the platform track report carries.
#include <algorithm>
#include <ctime>

#include "manager/QevMgr.h"
#include "reporting/TrackRecord.h"

// Every matching product task (or dependent task, in fork mode) writes the same keys, so the last
// one in the vector wins. The dotnet keys and the per-dependent bound times are set the same way.
// The second loop then spans all tasks, from the earliest non-zero start to the latest end. The
// false return means only that there were no tasks.
bool QevMgr::TrackSummary() {
  TrackRecord& track = TrackRecord::Instance();
  for (const DownTask& task : m_vecTasks) {
    if (task.nType == PT_PRODUCT || (m_bFork && task.nType == PT_DEPENDENT)) {
      track.SetInt64("packagesize", task.llTotalSize);
      track.SetInt64("downstart", task.tDownStart);
      track.SetInt64("downend", task.tDownEnd);
      track.SetInt64("installstart", task.tInstallStart);
      track.SetInt64("installend", task.tInstallEnd);
      track.SetInt64("downspeed", task.llSpeed);
      track.SetInt("downstatus", task.nDownState);
      track.SetInt("downcode", task.nDownError);
      track.SetInt("installstatus", task.nInstallState);
      track.SetInt("installcode", task.nInstallResult);
      track.SetText("prodcutver", task.wstrPackageVersion);
      track.SetText("xmlprodcutver", task.wstrConfiguredVersion);
    }
    if (task.nType == PT_DOTNET && task.nTaskId == kDotNetTaskId) {
      track.SetInt("dotnetdownstate", task.nDownState);
      track.SetInt("dotnetinstallstate", task.nInstallState);
      track.SetInt("dotnetdowncode", task.nDownError);
      track.SetInt("dotnetinstallcode", task.nInstallResult);
    }
    if (!m_bFork && task.nType == PT_DEPENDENT) {
      track.SetBoundDownTimes(task.nTaskId, task.tDownStart, task.tDownEnd);
      track.SetBoundInstallTimes(task.nTaskId, task.tInstallStart, task.tInstallEnd);
    }
  }

  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  int64_t downStart = 0, downEnd = 0, installStart = 0, installEnd = 0, downloaded = 0;
  for (const DownTask& task : m_vecTasks) {
    // A zero start means "not started" and is skipped. For example, starts 100, 0 and 90 give 90,
    // ends 150 and 0 give 150, so downtime is 60 s.
    if (task.tDownStart > 0 && (downStart == 0 || task.tDownStart < downStart)) downStart = task.tDownStart;
    downEnd = std::max(downEnd, task.tDownEnd);
    if (task.tInstallStart > 0 && (installStart == 0 || task.tInstallStart < installStart)) {
      installStart = task.tInstallStart;
    }
    installEnd = std::max(installEnd, task.tInstallEnd);
    downloaded += task.llDownloadedSize;
  }
  // A period that has begun but not ended runs until now.
  if (downStart > 0 && downEnd == 0) downEnd = now;
  if (installStart > 0 && installEnd == 0) installEnd = now;
  const int64_t downTime = downStart > 0 && downEnd > downStart ? downEnd - downStart : 0;
  const int64_t installTime = installStart > 0 && installEnd > installStart ? installEnd - installStart : 0;
  track.SetInt64("downtime", downTime);
  track.SetInt64("installtime", installTime);
  // This overwrites the per-task downspeed from the first loop with the average over all tasks,
  // for example 6,000 bytes over 60 s gives 100.
  track.SetInt64("downspeed", downTime > 0 ? downloaded / downTime : 0);
  return !m_vecTasks.empty();
}
