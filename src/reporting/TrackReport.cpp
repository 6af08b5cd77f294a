/*
 * Turns a snapshot of the track record and facts read from this machine into JSON report texts,
 * then posts them to the platform host. BuildTrackReports reads each part of the record through
 * its getters and builds the members every report shares once. It then calls BuildOne once for the
 * run's product or, in fork mode, once per bound task with that task's id and outcome.
 * SendTrackReport checks the enable flag and the client sign, builds every text before taking the
 * fields lock, then posts each under that lock and saves a copy in the user's temporary folder.
 */
#include "reporting/TrackReport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

#include "config/LocaleMap.h"
#include "engine/CJsonObject.h"
#include "engine/HttpRequest.h"
#include "platform/Folders.h"
#include "platform/Screen.h"
#include "platform/TextConv.h"
#include "platform/TimeZone.h"
#include "platform/UniqueFd.h"
#include "reporting/TrackRecord.h"
#include "shell/SelfVersion.h"
#include "system/SystemInfo.h"

namespace {

using Fields = std::map<std::string, std::string>;

constexpr char kQevVer[] = "204";
// Appended to the platform host, which SetPlatformHost leaves ending in "/", and followed by the
// encoded client sign.
constexpr wchar_t kTrackPath[] = L"rest/v2/downloader/track?client_sign=";
constexpr long kPostTimeoutSeconds = 10;

std::string Field(const Fields& fields, const std::string& key) {
  const auto it = fields.find(key);
  return it == fields.end() ? std::string() : it->second;
}

// A field as an integer the way the record's writers meant it: missing or unreadable is 0.
int FieldInt(const Fields& fields, const std::string& key) {
  const std::string text = Field(fields, key);
  // strtoll reads leading digits and gives 0 when there are none: "12abc" gives 12, "" and "x"
  // give 0; the lines below clamp values outside int.
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value < INT_MIN) return INT_MIN;
  if (value > INT_MAX) return INT_MAX;
  return static_cast<int>(value);
}

// Only the keys are kept, in the map's sorted order; the counts are dropped, and an empty map
// gives "-".
std::string JoinKeys(const std::map<std::string, int>& counts) {
  std::string out;
  for (const auto& [text, count] : counts) {
    if (!out.empty()) out += ",";
    out += text;
  }
  return out.empty() ? "-" : out;
}

// The bound-task members; all empty in fork mode except the two failure lists, which say "-".
struct BoundMembers {
  std::string tasks;
  std::string downFail = "-";
  std::string installFail = "-";
  std::string downTime;
  std::string installTime;
};

BoundMembers BoundMembersOf(const std::map<int, BoundTask>& bound) {
  BoundMembers m;
  std::string downFail;
  std::string installFail;
  for (const auto& [id, t] : bound) {
    // One separator, chosen from the task list, serves all five lists, so they stay aligned: ids 3
    // and 9 give tasks "3,F;9,F" and down times "3:S,E;9:S,E".
    const char* sep = m.tasks.empty() ? "" : ";";
    m.tasks += sep + plat::Format("%d,%d", id, t.forceInstall);
    downFail += sep + plat::Format("%d,%d", id, t.downFailCode);
    installFail += sep + plat::Format("%d,%d", id, t.installFailCode);
    m.downTime += sep + plat::Format("%d:%lld,%lld", id, static_cast<long long>(t.downStart),
                                     static_cast<long long>(t.downEnd));
    m.installTime += sep + plat::Format("%d:%lld,%lld", id, static_cast<long long>(t.installStart),
                                        static_cast<long long>(t.installEnd));
  }
  if (!bound.empty()) {
    m.downFail = downFail;
    m.installFail = installFail;
  }
  return m;
}

// What every report of one send shares.
struct Common {
  std::string cdnAddresses;
  std::string cdnUrls;
  BoundMembers bound;
  CrashRecord crash;
  std::string stepNotes;
  std::string pageEvents;
  int64_t startTime = 0;
  bool firstInstall = true;
};

struct Outcome {
  int downStatus = 0;
  int downCode = 0;
  int installStatus = 0;
  int installCode = 0;
};

std::string BuildOne(const Fields& fields, const Common& c, const TrackMachineFacts& m, bool privacyPostponed,
                     const std::string& namePid, const Outcome& o) {
  neb::CJsonObject json;
  const auto add = [&json](const std::string& key, const std::string& value) { json.Add(key, value); };
  // These four keys go in first, and the KeyExist test below skips a record field with the same
  // key, so the record cannot replace them.
  add("product_id", Field(fields, "product_id"));
  add("qevver", kQevVer);
  add("qevversion", plat::WideToAnsi(m.fileVersion));
  add("qevnamepid", namePid);
  for (const auto& [key, value] : fields) {
    if (!json.KeyExist(key)) add(key, value);
  }
  // With privacy postponed, these members take fixed placeholders instead of machine values; the
  // IE version and screen size are sent either way.
  add("winver", privacyPostponed ? std::string("unknown") : plat::WideToAnsi(m.windowsVersion));
  add("winbits", privacyPostponed ? "0" : (m.is64BitSystem ? "64" : "32"));
  add("auto_install", privacyPostponed ? "2" : "0");
  add("iever", plat::WideToAnsi(m.ieVersion));
  add("qevstart", std::to_string(c.startTime));
  add("qevend", std::to_string(m.beginTime));
  add("downstate", DownStateCode(o.downStatus, o.downCode, Field(fields, "closetype"), Field(fields, "resumedown"),
                                 c.crash.crash != 0));
  add("installstate", InstallStateCode(o.installStatus, o.installCode));
  add("cdniplist", c.cdnAddresses);
  add("cdnurllist", c.cdnUrls);
  add("bindtasks", c.bound.tasks);
  add("binddownfail", c.bound.downFail);
  add("bindinstallfail", c.bound.installFail);
  add("binddowntime", c.bound.downTime);
  add("bindinstalltime", c.bound.installTime);
  add("crash", c.crash.crash ? "1" : "0");
  add("crashcode", std::to_string(c.crash.code));
  add("crashattr", CrashAddressText(c.crash.address));
  add("crashoffset", std::to_string(c.crash.offset));
  add("crashfilename", plat::WideToAnsi(c.crash.fileName));
  add("crashsection", plat::WideToAnsi(c.crash.section));
  add("timezone", privacyPostponed ? "0" : std::to_string(m.timeZoneHours));
  add("syslcid", privacyPostponed ? "0" : std::to_string(m.systemLcid));
  add("srceensize", plat::Format("%d*%d", m.screenWidth, m.screenHeight));
  add("qevclose", std::to_string(m.closeTime));
  add("remark1", c.stepNotes);
  add("remark2", c.pageEvents);
  add("remark3", "");
  add("qevtrackid", Field(fields, "client_sign"));
  json.Add("is_first_install", c.firstInstall ? 1 : 0);
  return json.ToString();
}

// Creates the file; an existing one is left alone. A half-written copy is removed.
bool WriteNewFile(const std::string& path, const std::string& text) {
  // O_EXCL makes the open fail when the file exists, so an earlier copy with the same name is
  // never overwritten.
  plat::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.Valid()) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.Get(), text.data() + done, text.size() - done);
    // An interrupted write is retried; a write of zero bytes counts as failure, so the loop cannot
    // spin forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fd.Reset();
      ::unlink(path.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return fd.Reset() == 0;
}

// The product id comes from the product configuration; one that could lead out of the folder
// or cut the name short gets no copy.
bool IsPlainNamePart(const std::string& text) { return text.find_first_of(std::string("/\0", 2)) == std::string::npos; }

}  // namespace

int TimeZoneHours(long utcOffsetSeconds) {
  const long minutes = utcOffsetSeconds / 60;
  // Minutes are truncated toward zero first, and 30 is added to their magnitude before dividing:
  // +5:45 is 345 minutes and 375/60 gives 6, +5:15 gives 345/60 = 5, -9:30 gives -(600/60) = -10.
  const long hours = (minutes < 0 ? -minutes : minutes) + 30;  // half an hour rounds away from zero
  return static_cast<int>(minutes < 0 ? -(hours / 60) : hours / 60);
}

TrackMachineFacts CurrentTrackMachineFacts() {
  TrackMachineFacts m;
  m.fileVersion = GetSelfVersion(true);
  m.ownFileName = plat::OwnExeFileName();
  m.windowsVersion = GetWindowsVersionText();
  // True for a 64-bit build, or when IsWow64 returns true.
  m.is64BitSystem = sizeof(void*) == 8 || IsWow64();
  m.ieVersion = GetIEVersion();
  const std::time_t now = std::time(nullptr);
  // The zone's standard offset, as the time-zone bias is: summer time never shifts it.
  m.timeZoneHours = TimeZoneHours(plat::StandardUtcOffsetSeconds(now));
  m.systemLcid = lcid::SystemDefaultLocaleId();
  const plat::ScreenSize screen = plat::GetScreenSize();
  m.screenWidth = screen.width;
  m.screenHeight = screen.height;
  m.beginTime = now;
  m.closeTime = now;
  return m;
}

std::string DownStateCode(int downStatus, int downCode, const std::string& closeType, const std::string& resumeDown,
                          bool crashed) {
  std::string two;
  // Example: status 2 with code 7 gives "07" and so "1007"; status 0 gives "13" only when
  // closeType is "13", else "17"; any unknown status gives "99".
  switch (downStatus) {
    case 0:
      two = closeType == "13" ? "13" : "17";
      break;
    case 1:
      two = crashed ? "16" : "15";
      break;
    case 2:
      two = plat::Format("%02d", downCode);
      break;
    case 3:
      two = "00";
      break;
    default:
      two = "99";
  }
  // Applied after the switch, so a resumed download or closetype "3" reports "1000" whatever the
  // status and crash flag were.
  if (resumeDown == "2" || closeType == "3") two = "00";
  return "10" + two;
}

std::string InstallStateCode(int installStatus, int installCode) {
  const char* two = "05";
  if (installStatus == 3) {
    two = "00";
  } else if (installStatus == 2) {
    // Status 2 maps code 5 to "02", code 1 to "01" and any other code to "03"; statuses other than
    // 1, 2 and 3 give "2005".
    two = installCode == 5 ? "02" : installCode == 1 ? "01" : "03";
  } else if (installStatus == 1) {
    two = "04";
  }
  return std::string("20") + two;
}

std::string DigitsOf(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (ch >= '0' && ch <= '9') out += ch;
  }
  return out;
}

std::vector<TrackReportText> BuildTrackReports(const TrackRecord& record, const TrackMachineFacts& machine,
                                               bool privacyPostponed) {
  // A copy, so the edits below never reach the record.
  Fields fields = record.Fields();
  // Forcing downstatus to 0 while closetype is "13" makes DownStateCode return "1013".
  if (privacyPostponed && Field(fields, "closetype") == "13") fields["downstatus"] = "0";

  // Each getter below takes and releases its own lock, so the parts are read one after another,
  // not as one snapshot.
  Common common;
  common.cdnAddresses = JoinKeys(record.CdnAddresses());
  common.cdnUrls = JoinKeys(record.CdnUrls());
  common.crash = record.Crash();
  common.stepNotes = TrackRecord::JoinLimited(record.StepNotes());
  common.pageEvents = TrackRecord::JoinLimited(record.PageEvents());
  common.startTime = static_cast<int64_t>(record.StartTime());
  common.firstInstall = record.firstInstall;
  const std::map<int, BoundTask> bound = record.BoundTasks();

  std::vector<TrackReportText> out;
  if (!record.forkMode) {
    common.bound = BoundMembersOf(bound);
    const Outcome o{FieldInt(fields, "downstatus"), FieldInt(fields, "downcode"), FieldInt(fields, "installstatus"),
                    FieldInt(fields, "installcode")};
    const std::string productId = Field(fields, "product_id");
    out.push_back({productId, BuildOne(fields, common, machine, privacyPostponed, DigitsOf(machine.ownFileName), o)});
    return out;
  }
  // A fork run installs only the bound products: each is reported as the run's product.
  for (const auto& [id, task] : bound) {
    // All three fields are rewritten on every pass, so no value carries over from one task to the
    // next; the product id also serves as qevnamepid.
    const std::string productId = std::to_string(id);
    fields["product_id"] = productId;
    fields["startupproduct"] = productId;
    fields["serverxmlmd5"] = task.md5List;
    // A zero failure code counts as status 3, giving "1000" or "2000"; any other counts as status
    // 2 with that code, so download code 4 gives "1004".
    const Outcome o{task.downFailCode == 0 ? 3 : 2, task.downFailCode, task.installFailCode == 0 ? 3 : 2,
                    task.installFailCode};
    out.push_back({productId, BuildOne(fields, common, machine, privacyPostponed, productId, o)});
  }
  return out;
}

int SendTrackReport(bool privacyPostponed) {
  TrackRecord& record = TrackRecord::Instance();
  const std::string clientSign = record.Get("client_sign").value_or(std::string());
  // Returns 0 without building anything when the report is disabled or no client sign was stored.
  if (!record.reportEnabled || clientSign.empty()) return 0;

  const TrackMachineFacts machine = CurrentTrackMachineFacts();
  // Building and PlatformHost take the fields lock inside the record's getters, so they must run
  // before the lock below is held; std::mutex is not recursive.
  const std::vector<TrackReportText> reports = BuildTrackReports(record, machine, privacyPostponed);
  // The sign goes into the query as it is stored; anything but unreserved characters is
  // encoded so a damaged registry value cannot change the address.
  const std::wstring url = record.PlatformHost() + kTrackPath + plat::AnsiToWide(plat::PercentEncode(clientSign));
  const std::string folder = plat::UserTempFolder();
  plat::CreateFolderTree(folder);

  int posted = 0;
  for (const TrackReportText& report : reports) {
    // Held across the post and the copy, so no stage can change fields while a report is on its
    // way; it is released between reports.
    std::lock_guard<std::mutex> hold(record.FieldsLock());
    int resultCode = -1;
    ns_KDL::HttpRequest(ns_KDL::HTTP_POST, url, {"Content-Type: application/json"}, true, false, report.json,
                        resultCode, kPostTimeoutSeconds);
    // Counted whether or not the post succeeded, since resultCode is never read.
    ++posted;
    // Only the copy is skipped for a product id holding "/" or a NUL; the post has already gone.
    if (!IsPlainNamePart(report.productId)) continue;
    const std::string stamp = plat::WideToUtf8(NowStamp());
    // A later report with the same product id and stamp finds the file present and writes no copy.
    WriteNewFile(folder + "QEV_" + report.productId + "_T" + stamp + ".json", report.json);
  }
  return posted;
}
