/*
 * Crash hook. It turns the crash information into a track record, stores that record with
 * "closetype" 5, and queues the crash event. When the summary callback says the task list is not
 * empty, it also sends the track report. The callback is kept in an atomic so the hook thread
 * reads whichever one was set last.
 */
#include "reporting/CrashReport.h"

#include <atomic>

#include "platform/TextConv.h"
#include "reporting/AnalyticsReporter.h"
#include "reporting/TrackReport.h"

namespace {
// Stays null until SetCrashTrackSummary runs; with null the track report is skipped.
std::atomic<CrashTrackSummary> g_summary{nullptr};
}  // namespace

void SetCrashTrackSummary(CrashTrackSummary summary) { g_summary.store(summary); }

CrashRecord CrashRecordOf(const crash::CrashInfo& info) {
  CrashRecord record;
  record.crash = 1;
  record.code = static_cast<uint32_t>(info.signal);
  record.address = info.address;
  // An address outside every module gives offset 0 and an empty file and section, while the
  // address and signal are still recorded.
  record.offset = info.located ? info.offset : 0;
  record.fileName = info.located ? plat::Utf8ToWide(info.module) : std::wstring();
  record.section = info.located ? plat::Utf8ToWide(info.section) : std::wstring();
  return record;
}

void ReportCrashOf(const crash::CrashInfo& info) {
  const CrashRecord record = CrashRecordOf(info);
  TrackRecord::Instance().SetCrashRecord(record);
  SetTrackInt("closetype", 5);
  // The event is queued before the track report goes out, so the sender thread can deliver
  // it while the report is posted; nothing waits for it.
  AnalyticsReporter::Instance().ReportCrash(CrashAddressText(record.address), std::to_string(record.offset),
                                            plat::WideToAnsi(record.fileName), plat::WideToAnsi(record.section),
                                            static_cast<int>(record.code));
  const CrashTrackSummary summary = g_summary.load();
  // The summary runs only when one is set. A false answer, meaning the task list is empty, skips
  // the track report, though the record and event above are already kept.
  if (summary && summary()) SendTrackReport(false);
}

void RegisterCrashReports() { crash::AddHook(&ReportCrashOf); }
