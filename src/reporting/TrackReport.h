#pragma once
// The platform track report: the track record as one JSON object, posted to the platform
// host when the run ends or crashes, with a copy in the user's temporary folder. Building
// is separate from sending, so the text can be checked without a network.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TrackRecord;

// What the report says about the machine and the installer, gathered when it is sent.
struct TrackMachineFacts {
  std::wstring fileVersion;     // the installer's version, "a.b.c.d"
  std::string ownFileName;      // the installer's file name
  std::wstring windowsVersion;  // "major.minor.build"
  bool is64BitSystem = false;
  std::wstring ieVersion;
  int timeZoneHours = 0;  // east of UTC, rounded half away from zero
  uint32_t systemLcid = 0;
  int screenWidth = 0;
  int screenHeight = 0;
  int64_t beginTime = 0;  // when the report was begun ("qevend")
  int64_t closeTime = 0;  // when it was built ("qevclose")
};

// Reads the facts from this machine and the clock.
TrackMachineFacts CurrentTrackMachineFacts();

// A UTC offset in seconds as whole hours, rounded half away from zero (+5:30 gives 6,
// -3:30 gives -4).
int TimeZoneHours(long utcOffsetSeconds);

// "10" + two characters from the download status and code; "closetype" "13", "resumedown"
// "2" and "closetype" "3" and the crash flag change them as the report's table says.
std::string DownStateCode(int downStatus, int downCode, const std::string& closeType, const std::string& resumeDown,
                          bool crashed);
// "20" + two characters from the install status and code.
std::string InstallStateCode(int installStatus, int installCode);

// The decimal digits of text, in order ("Lumen5_37.bin" gives "537").
std::string DigitsOf(std::string_view text);

struct TrackReportText {
  std::string productId;  // the report's "product_id", which also names its copy
  std::string json;
};

// The reports of the record: one, or in fork mode one per bound task in product-id order
// (none when there is no bound task). Does not check whether the report is enabled and
// leaves the record as it is.
std::vector<TrackReportText> BuildTrackReports(const TrackRecord& record, const TrackMachineFacts& machine,
                                               bool privacyPostponed);

// Builds the reports of the process's record and posts each to the platform host, saving a
// copy as "QEV_<product id>_T<local time>.json" in the user's temporary folder unless that
// file exists. Nothing happens while the report is disabled or the client sign is empty.
// The answer and network failures are ignored. Returns how many reports were posted.
int SendTrackReport(bool privacyPostponed);
