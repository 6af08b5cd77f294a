// The track report: its members and their order, the state codes, privacy-postponed and fork
// runs built from the record with fixed machine facts; then the send to a simulated platform
// host with the copy in the sandbox's temporary folder.
#include "reporting/TrackReport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "engine/CJsonObject.h"
#include "platform/Folders.h"
#include "platform/Screen.h"
#include "platform/TextConv.h"
#include "reporting/TrackRecord.h"
#include "shell/SelfVersion.h"
#include "support/ClosedPort.h"
#include "support/MakerSim.h"
#include "support/LocalZone.h"
#include "support/Sandbox.h"
#include "system/SystemInfo.h"

namespace {

// Used as the client_sign field and as the expected qevtrackid. Its braces must be escaped in the
// query.
constexpr char kSign[] = "{0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9G}";

// The members after the fields, in report order.
const std::vector<std::string> kTailKeys = {
    "winver",        "winbits",    "auto_install", "iever",        "qevstart",      "qevend",
    "downstate",     "installstate", "cdniplist",  "cdnurllist",   "bindtasks",     "binddownfail",
    "bindinstallfail", "binddowntime", "bindinstalltime", "crash", "crashcode",     "crashattr",
    "crashoffset",   "crashfilename", "crashsection", "timezone",  "syslcid",       "srceensize",
    "qevclose",      "remark1",    "remark2",      "remark3",      "qevtrackid",    "is_first_install"};

// Fixed facts keep the report independent of the host. The digits of ownFileName give qevnamepid
// "537".
TrackMachineFacts Facts() {
  TrackMachineFacts m;
  m.fileVersion = L"4.5.14.2";
  m.ownFileName = "Lumen5_setup37";
  m.windowsVersion = L"6.1.0";
  m.is64BitSystem = true;
  m.ieVersion = L"11.0";
  m.timeZoneHours = 8;
  m.systemLcid = 2052;
  m.screenWidth = 1920;
  m.screenHeight = 1080;
  m.beginTime = 1700000100;
  m.closeTime = 1700000101;
  return m;
}

neb::CJsonObject Parsed(const std::string& text) {
  neb::CJsonObject json;
  EXPECT_TRUE(json.Parse(text)) << text;
  return json;
}

// TrackRecord is a single shared instance, reset around each test.
class TrackReportTest : public ::testing::Test {
 protected:
  TrackRecord& t = TrackRecord::Instance();
  void SetUp() override { t.ResetForTesting(); }
  void TearDown() override { t.ResetForTesting(); }

  // The one report of a normal run.
  neb::CJsonObject Report(bool privacyPostponed = false, const TrackMachineFacts& m = Facts()) {
    // A normal run must yield exactly one report. If there are none, an empty object is returned,
    // so lookups see empty values.
    const auto reports = BuildTrackReports(t, m, privacyPostponed);
    EXPECT_EQ(reports.size(), 1u);
    return reports.empty() ? neb::CJsonObject() : Parsed(reports[0].json);
  }
};

TEST_F(TrackReportTest, MembersFollowTheTableWithTheFieldsInKeyOrder) {
  SetTrackText("product_id", L"5037");
  SetTrackText("client_sign", L"{sign}");
  SetTrackText("zz_last", L"z");
  SetTrackText("aa_first", L"a");
  // The leading members come first, and a field with the same name must not override one of them.
  SetTrackText("qevver", L"999");  // a field named like a leading member keeps the member's value
  const auto reports = BuildTrackReports(t, Facts(), false);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].productId, "5037");
  const neb::CJsonObject json = Parsed(reports[0].json);

  // After the four leading members, the fields follow in key order, whatever order they were set
  // in.
  std::vector<std::string> keys = {"product_id", "qevver", "qevversion", "qevnamepid",
                                   "aa_first",   "client_sign", "zz_last"};
  keys.insert(keys.end(), kTailKeys.begin(), kTailKeys.end());
  EXPECT_EQ(json.Keys(), keys);
  // find equal to rfind shows that product_id is written only once.
  EXPECT_EQ(reports[0].json.find("\"product_id\""), reports[0].json.rfind("\"product_id\""));

  const std::pair<const char*, const char*> values[] = {
      {"product_id", "5037"},  {"qevver", "204"},       {"qevversion", "4.5.14.2"}, {"qevnamepid", "537"},
      {"winver", "6.1.0"},     {"winbits", "64"},       {"auto_install", "0"},      {"iever", "11.0"},
      {"qevend", "1700000100"}, {"timezone", "8"},      {"syslcid", "2052"},        {"srceensize", "1920*1080"},
      {"qevclose", "1700000101"}, {"remark3", ""},      {"qevtrackid", "{sign}"},
  };
  for (const auto& [key, value] : values) EXPECT_EQ(json(key), value) << key;
  EXPECT_EQ(json("qevstart"), std::to_string(t.StartTime()));
  // Every member is a string except the last.
  for (const std::string& key : json.Keys()) {
    std::string text;
    EXPECT_EQ(json.Get(key, text), key != "is_first_install") << key;
  }
  int first = -1;
  EXPECT_TRUE(json.Get("is_first_install", first));
  EXPECT_EQ(first, 1);
  // 22 is the length of ,"is_first_install":1} and shows that the member is last and unquoted.
  EXPECT_EQ(reports[0].json.substr(reports[0].json.size() - 22), ",\"is_first_install\":1}");

  t.firstInstall = false;
  EXPECT_EQ(Report()("is_first_install"), "0");
}

TEST_F(TrackReportTest, DownloadStateTable) {
  struct Case {
    int status;
    int code;
    const char* closeType;
    const char* resumeDown;
    bool crashed;
    const char* state;
  } cases[] = {
      {0, 0, "", "", false, "1017"},   {0, 0, "13", "", false, "1013"}, {0, 0, "11", "1", false, "1017"},
      {1, 0, "", "", false, "1015"},   {1, 0, "", "", true, "1016"},    {2, 28, "", "", false, "1028"},
      {2, 5, "", "", false, "1005"},   {2, 404, "", "", false, "10404"}, {3, 0, "", "", false, "1000"},
      {4, 0, "", "", false, "1099"},   {-1, 0, "", "", false, "1099"},
      // a resumed run and a close on the first page report "00" whatever happened
      {2, 28, "", "2", false, "1000"}, {0, 0, "3", "", false, "1000"}, {1, 0, "3", "", true, "1000"},
      {4, 0, "", "2", false, "1000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DownStateCode(c.status, c.code, c.closeType, c.resumeDown, c.crashed), c.state)
        << c.status << "/" << c.code << " closetype=" << c.closeType << " resumedown=" << c.resumeDown;
  }
}

TEST_F(TrackReportTest, InstallStateTable) {
  struct Case {
    int status;
    int code;
    const char* state;
  } cases[] = {
      {3, 0, "2000"}, {3, 5, "2000"}, {2, 5, "2002"}, {2, 1, "2001"}, {2, 0, "2003"}, {2, 1603, "2003"},
      {1, 0, "2004"}, {0, 0, "2005"}, {4, 0, "2005"}, {-1, 0, "2005"},
  };
  for (const Case& c : cases) EXPECT_EQ(InstallStateCode(c.status, c.code), c.state) << c.status << "/" << c.code;
}

TEST_F(TrackReportTest, StateCodesFromTheFields) {
  struct Case {
    std::vector<std::pair<std::string, std::wstring>> fields;
    bool crashed;
    const char* downState;
    const char* installState;
  } cases[] = {
      // nothing downloaded and no close type written (missing statuses count as 0)
      {{}, false, "1017", "2005"},
      {{{"downstatus", L"2"}, {"downcode", L"28"}}, false, "1028", "2005"},
      {{{"downstatus", L"3"}, {"installstatus", L"3"}, {"closetype", L"0"}}, false, "1000", "2000"},
      {{{"downstatus", L"3"}, {"installstatus", L"2"}, {"installcode", L"5"}}, false, "1000", "2002"},
      {{{"downstatus", L"1"}, {"closetype", L"5"}}, true, "1016", "2005"},
      {{{"downstatus", L"x"}, {"installstatus", L""}}, false, "1017", "2005"},
      // closed on the first page
      {{{"closetype", L"3"}}, false, "1000", "2005"},
      {{{"downstatus", L"2"}, {"downcode", L"28"}, {"resumedown", L"2"}}, false, "1000", "2005"},
  };
  for (const Case& c : cases) {
    // Fields accumulate in the shared record, so each case starts from a reset.
    t.ResetForTesting();
    for (const auto& [key, value] : c.fields) SetTrackText(key, value);
    CrashRecord crash;
    crash.crash = c.crashed ? 1 : 0;
    // The crash record, not the closetype field, decides between 1015 and 1016.
    t.SetCrashRecord(crash);
    const neb::CJsonObject json = Report();
    EXPECT_EQ(json("downstate"), c.downState) << c.downState;
    EXPECT_EQ(json("installstate"), c.installState) << c.installState;
  }
}

TEST_F(TrackReportTest, CdnListsInTextOrder) {
  neb::CJsonObject json = Report();
  // "-" stands for an empty list.
  EXPECT_EQ(json("cdniplist"), "-");
  EXPECT_EQ(json("cdnurllist"), "-");

  t.CountCdnAddress("10.0.0.2");
  t.CountCdnAddress("10.0.0.1");
  t.CountCdnAddress("10.0.0.2");
  t.CountCdnUrl("http://cdn-b/pkg.exe");
  t.CountCdnUrl("http://cdn-a/pkg.exe");
  json = Report();
  // Duplicates collapse into one entry, and entries are sorted as text and joined with commas,
  // whatever order they were counted in.
  EXPECT_EQ(json("cdniplist"), "10.0.0.1,10.0.0.2");
  EXPECT_EQ(json("cdnurllist"), "http://cdn-a/pkg.exe,http://cdn-b/pkg.exe");
}

TEST_F(TrackReportTest, NamePidIsTheDigitsOfTheFileName) {
  const std::pair<const char*, const char*> cases[] = {
      {"Lumen5_setup37", "537"}, {"CorvaneLumen_5037_setup", "5037"}, {"setup", ""}, {"a1b2c3.bin", "123"}, {"", ""}};
  for (const auto& [name, digits] : cases) {
    TrackMachineFacts m = Facts();
    m.ownFileName = name;
    EXPECT_EQ(Report(false, m)("qevnamepid"), digits) << name;
  }
}

TEST_F(TrackReportTest, PrivacyPostponedHidesTheMachine) {
  SetTrackInt("downstatus", 1);
  SetTrackInt("closetype", 13);
  const neb::CJsonObject json = Report(true);
  // When postponed, the Windows version, bitness, time zone and locale are blanked, while iever
  // and the screen size stay. closetype 13 makes downstatus report 0, so downstate is 1013.
  const std::pair<const char*, const char*> values[] = {
      {"winver", "unknown"}, {"winbits", "0"}, {"auto_install", "2"}, {"timezone", "0"}, {"syslcid", "0"},
      {"iever", "11.0"},     {"srceensize", "1920*1080"},
      // leaving the postponed download counts as never started
      {"downstatus", "0"},   {"downstate", "1013"},
  };
  for (const auto& [key, value] : values) EXPECT_EQ(json(key), value) << key;
  // Only the report is changed. The record still holds the run's downstatus.
  EXPECT_EQ(t.Get("downstatus"), std::optional<std::string>("1"));

  const neb::CJsonObject normal = Report(false);
  EXPECT_EQ(normal("downstatus"), "1");
  EXPECT_EQ(normal("downstate"), "1015");
  EXPECT_EQ(normal("winbits"), "64");

  SetTrackInt("closetype", 11);
  // With closetype 11, postponing does not rewrite downstatus.
  EXPECT_EQ(Report(true)("downstatus"), "1");
}

TEST_F(TrackReportTest, BoundTasksOutsideForkMode) {
  neb::CJsonObject json = Report();
  const char* none[][2] = {{"bindtasks", ""},
                           {"binddownfail", "-"},
                           {"bindinstallfail", "-"},
                           {"binddowntime", ""},
                           {"bindinstalltime", ""}};
  for (const auto& [key, value] : none) EXPECT_EQ(json(key), value) << key;

  // Tasks are listed by ascending id, and any value never set shows as 0. 5000000000 does not fit
  // in 32 bits and must print whole.
  t.SetBoundForce(20001, 0);
  t.SetBoundDownFail(20001, 28);
  t.SetBoundDownTimes(20001, 1700000010, 1700000020);
  t.SetBoundForce(10819, 1);
  t.SetBoundInstallTimes(10819, 1700000030, 5000000000LL);
  t.SetBoundInstallFail(10819, 1603);
  json = Report();
  const char* listed[][2] = {{"bindtasks", "10819,1;20001,0"},
                             {"binddownfail", "10819,0;20001,28"},
                             {"bindinstallfail", "10819,1603;20001,0"},
                             {"binddowntime", "10819:0,0;20001:1700000010,1700000020"},
                             {"bindinstalltime", "10819:1700000030,5000000000;20001:0,0"}};
  for (const auto& [key, value] : listed) EXPECT_EQ(json(key), value) << key;
}

TEST_F(TrackReportTest, ForkModeReportsEachBoundTask) {
  t.forkMode = true;
  // In fork mode with no bound tasks there is nothing to report.
  EXPECT_TRUE(BuildTrackReports(t, Facts(), false).empty());

  SetTrackText("product_id", L"5037");
  SetTrackText("startupproduct", L"5037");
  SetTrackText("serverxmlmd5", L"main-md5");
  SetTrackText("resumedown", L"1");
  t.SetBoundForce(20001, 0);
  t.SetBoundDownFail(20001, 28);
  t.SetBoundInstallFail(20001, 5);
  t.SetBoundMd5List(20001, "c1,c2");
  t.SetBoundForce(10819, 1);
  t.SetBoundMd5List(10819, "b1");
  t.SetBoundDownTimes(10819, 1, 2);

  const auto reports = BuildTrackReports(t, Facts(), false);
  ASSERT_EQ(reports.size(), 2u);
  struct Expected {
    const char* id;
    const char* md5;
    const char* downState;
    const char* installState;
  } expected[] = {{"10819", "b1", "1000", "2000"}, {"20001", "c1,c2", "1028", "2002"}};
  for (size_t i = 0; i < 2; ++i) {
    const Expected& e = expected[i];
    EXPECT_EQ(reports[i].productId, e.id);
    const neb::CJsonObject json = Parsed(reports[i].json);
    // product_id, qevnamepid and startupproduct become the task id, and serverxmlmd5 becomes the
    // task's md5 list. The bind members are emptied, and resumedown is copied unchanged.
    const std::pair<const char*, const char*> values[] = {
        {"product_id", e.id},       {"qevnamepid", e.id},        {"startupproduct", e.id},
        {"serverxmlmd5", e.md5},    {"downstate", e.downState},  {"installstate", e.installState},
        {"bindtasks", ""},          {"binddownfail", "-"},       {"bindinstallfail", "-"},
        {"binddowntime", ""},       {"bindinstalltime", ""},     {"resumedown", "1"},
    };
    for (const auto& [key, value] : values) EXPECT_EQ(json(key), value) << e.id << " " << key;
    EXPECT_EQ(reports[i].json.find("\"product_id\""), reports[i].json.rfind("\"product_id\""));
  }
  // The record keeps the run's own values.
  EXPECT_EQ(t.Get("product_id"), std::optional<std::string>("5037"));
}

TEST_F(TrackReportTest, CrashMembers) {
  neb::CJsonObject json = Report();
  const char* clean[][2] = {{"crash", "0"},           {"crashcode", "0"},     {"crashattr", "0x00000000"},
                            {"crashoffset", "0"},     {"crashfilename", "-"}, {"crashsection", "-"}};
  for (const auto& [key, value] : clean) EXPECT_EQ(json(key), value) << key;

  CrashRecord crash;
  crash.crash = 1;
  // crashcode is printed as decimal, so 0xC0000005 gives 3221225477. crashattr is the address in
  // upper-case hex padded to 8 digits, and 0x1a2b as an offset prints as 6699.
  crash.code = 0xC0000005u;
  crash.address = 0x401a2bu;
  crash.offset = 0x1a2bu;
  crash.fileName = L"/opt/Corvane/qév";
  crash.section = L".text";
  t.SetCrashRecord(crash);
  json = Report();
  const char* crashed[][2] = {{"crash", "1"},          {"crashcode", "3221225477"},      {"crashattr", "0x00401A2B"},
                              {"crashoffset", "6699"}, {"crashfilename", "/opt/Corvane/qév"}, {"crashsection", ".text"}};
  for (const auto& [key, value] : crashed) EXPECT_EQ(json(key), value) << key;

  // A 64-bit process's code lies above 4 GiB: no digit of its address is lost.
  crash.address = 0x55d0c0010a2bu;
  t.SetCrashRecord(crash);
  EXPECT_EQ(Report()("crashattr"), "0x55D0C0010A2B");
}

TEST_F(TrackReportTest, RemarksJoinNotesAndPageEvents) {
  // A note flagged true has its value quoted, while false leaves it bare, as in {"count":3}.
  t.AddStepNote("step", "prepare", true);
  t.AddStepNote("count", "3", false);
  // Each page event becomes {pid: "event,time,data"}, and an empty data still leaves the trailing
  // comma.
  t.AddPageEvent(R"({"pid":"btn_ok","event":"click","time":"17","data":"x"})");
  t.AddPageEvent(R"({"pid":"page","event":"show","time":"18","data":""})");
  const neb::CJsonObject json = Report();
  EXPECT_EQ(json("remark1"), R"({"step":"prepare"},{"count":3})");
  EXPECT_EQ(json("remark2"), R"({"btn_ok":"click,17,x"},{"page":"show,18,"})");
  EXPECT_EQ(json("remark3"), "");
}

TEST(TrackReportHelpersTest, TimeZoneHoursRoundHalfAwayFromZero) {
  // Seconds are turned into hours, rounded half away from zero. 19800 is 5.5 h and gives 6, -12600
  // is -3.5 h and gives -4, -1800 gives -1, and -1740 gives 0.
  const std::pair<long, int> cases[] = {{0, 0},           {8 * 3600, 8},       {19800, 6},  {20700, 6},
                                        {5 * 3600 + 1740, 5}, {-5 * 3600, -5}, {-12600, -4}, {-1800, -1},
                                        {-1740, 0},       {13 * 3600 + 2700, 14}};
  for (const auto& [offset, hours] : cases) EXPECT_EQ(TimeZoneHours(offset), hours) << offset;
}

TEST(TrackReportHelpersTest, MachineTimeZoneIsTheStandardOffset) {
  qevtest::Sandbox box;
  // The daylight rules below cover the whole year, yet the result is the standard offset: 1 and -3
  // h.
  const std::pair<const char*, int> cases[] = {{"CST-8", 8}, {"IST-5:30", 6}, {"XST-1XDT,J1/0,J365/25", 1},
                                               {"YST+3YDT,J1/0,J365/25", -3}};
  for (const auto& [tz, hours] : cases) {
    qevtest::LocalZone zone(tz);
    EXPECT_EQ(CurrentTrackMachineFacts().timeZoneHours, hours) << tz;
  }
}

TEST(TrackReportHelpersTest, PercentEncodeKeepsOnlyUnreserved) {
  const std::pair<std::string, std::string> cases[] = {
      {kSign, "%7B0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9G%7D"},
      {"+/=", "%2B%2F%3D"},  // Base64's own characters, as in an analytics batch
      {std::string("\x00\xff", 2), "%00%FF"},
      {"aZ09-._~", "aZ09-._~"},
      {"a b&c=d#e/f?", "a%20b%26c%3Dd%23e%2Ff%3F"},
      {"\xc3\xa9%", "%C3%A9%25"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(plat::PercentEncode(in), out) << in;
}

// ---- Sending.

bool ReadFile(const std::string& path, std::string& out) { return plat::ReadWholeFile(path, out); }

// Copies named QEV_<id>_T<14 digits>.json in the sandbox's temporary folder.
std::vector<std::string> Copies(const std::string& productId) {
  std::vector<std::string> out;
  // Names are the prefix, 14 characters and ".json". Only the length is checked, not that the
  // characters are digits.
  const std::string prefix = "QEV_" + productId + "_T";
  for (const std::string& name : plat::ListPlainFiles(plat::UserTempFolder())) {
    if (name.rfind(prefix, 0) == 0 && name.size() == prefix.size() + 14 + 5 &&
        name.compare(name.size() - 5, 5, ".json") == 0) {
      out.push_back(name);
    }
  }
  return out;
}

// A screen-size reader that reports 3840 by 1080, so srceensize shows the reader's result rather
// than the host's screen.
bool ReadsTwoScreens(int& width, int& height) {
  width = 3840;
  height = 1080;
  return true;
}

class SendTrackReportTest : public ::testing::Test {
 protected:
  qevtest::Sandbox box;
  qevtest::MakerSim sim;
  TrackRecord& t = TrackRecord::Instance();
  std::string m_savedTz;
  bool m_hadTz = false;

  void SetUp() override {
    t.ResetForTesting();
    box.WriteFile("/tmp/.keep", "");
    // TZ is saved so that TearDown can restore it, or remove it if it was unset.
    if (const char* tz = std::getenv("TZ")) {
      m_hadTz = true;
      m_savedTz = tz;
    }
  }
  void TearDown() override {
    t.ResetForTesting();
    plat::SetScreenSizeReader(nullptr);
    if (m_hadTz) {
      setenv("TZ", m_savedTz.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // tzset makes the C library read TZ again after the change.
    tzset();
  }
  void StartSim() {
    ASSERT_TRUE(sim.Start("[listener platform]\naddress = 127.0.0.1\n"
                          "[route POST /rest/v2/downloader/track]\ntext = {\"code\":0}\n"))
        << sim.Error();
    // Reports go to the simulated platform, whose route answers {"code":0}.
    t.SetPlatformHost(plat::AnsiToWide(sim.BaseUrl("platform")));
  }
  // What the fields of a finished run look like once the track summary has run.
  void FinishedRun() {
    SetTrackText("product_id", L"5037");
    SetTrackText("client_sign", plat::AnsiToWide(kSign));
    SetTrackText("channel", L"web");
    SetTrackInt("downstatus", 3);
    SetTrackInt("downcode", 0);
    SetTrackInt("installstatus", 3);
    SetTrackInt("installcode", 0);
    SetTrackInt64("packagesize", 104857600);
    SetTrackText("prodcutver", L"2.1.0.7");
    SetTrackInt("closetype", 0);
    t.EnableReport();
    t.firstInstall = false;
    t.CountCdnAddress("127.0.0.1");
    t.CountCdnUrl("http://127.0.0.1/pkg/lumen.exe");
    t.SetBoundForce(10819, 1);
    t.SetBoundDownTimes(10819, 1700000000, 1700000009);
    t.AddStepNote("step", "done", true);
  }
};

TEST_F(SendTrackReportTest, FinishedRunIsPostedAndCopied) {
  StartSim();
  FinishedRun();
  // The locale file written in the sandbox is what gives syslcid 2052.
  box.WriteFile("/etc/default/locale", "LANG=zh_CN.UTF-8\n");
  setenv("TZ", "IST-5:30", 1);
  tzset();
  plat::SetScreenSizeReader(&ReadsTwoScreens);

  const int64_t before = std::time(nullptr);
  // The return value counts the reports built and sent, one for a normal run.
  EXPECT_EQ(SendTrackReport(false), 1);
  const int64_t after = std::time(nullptr);

  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const qevtest::RecordedRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/rest/v2/downloader/track");
  // client_sign travels in the query, percent-encoded.
  EXPECT_EQ(r.query, "client_sign=%7B0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9G%7D");
  EXPECT_EQ(r.version, "HTTP/1.0");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");

  const neb::CJsonObject json = Parsed(r.body);
  // isjoinexp appears among the fields, although this test never sets it.
  std::vector<std::string> keys = {"product_id", "qevver",        "qevversion",    "qevnamepid",  "channel",
                                   "client_sign", "closetype",    "downcode",      "downstatus",  "installcode",
                                   "installstatus", "isjoinexp",  "packagesize",   "prodcutver"};
  keys.insert(keys.end(), kTailKeys.begin(), kTailKeys.end());
  EXPECT_EQ(json.Keys(), keys);

  const std::pair<const char*, std::string> values[] = {
      {"product_id", "5037"},
      {"qevver", "204"},
      {"qevversion", plat::WideToAnsi(GetSelfVersion(true))},
      {"qevnamepid", DigitsOf(plat::OwnExeFileName())},
      {"channel", "web"},
      {"client_sign", kSign},
      {"closetype", "0"},
      {"downcode", "0"},
      {"downstatus", "3"},
      {"installcode", "0"},
      {"installstatus", "3"},
      {"isjoinexp", "1"},
      {"packagesize", "104857600"},
      {"prodcutver", "2.1.0.7"},
      {"winver", plat::WideToAnsi(GetWindowsVersionText())},
      {"winbits", sizeof(void*) == 8 ? "64" : "32"},
      {"auto_install", "0"},
      {"iever", "-"},
      {"qevstart", std::to_string(t.StartTime())},
      {"downstate", "1000"},
      {"installstate", "2000"},
      {"cdniplist", "127.0.0.1"},
      {"cdnurllist", "http://127.0.0.1/pkg/lumen.exe"},
      {"bindtasks", "10819,1"},
      {"binddownfail", "10819,0"},
      {"bindinstallfail", "10819,0"},
      {"binddowntime", "10819:1700000000,1700000009"},
      {"bindinstalltime", "10819:0,0"},
      {"crash", "0"},
      {"crashcode", "0"},
      {"crashattr", "0x00000000"},
      {"crashoffset", "0"},
      {"crashfilename", "-"},
      {"crashsection", "-"},
      {"timezone", "6"},
      {"syslcid", "2052"},
      {"srceensize", "3840*1080"},
      {"remark1", R"({"step":"done"})"},
      {"remark2", ""},
      {"remark3", ""},
      {"qevtrackid", kSign},
      {"is_first_install", "0"},
  };
  for (const auto& [key, value] : values) EXPECT_EQ(json(key), value) << key;
  // qevend and qevclose are taken from the clock when the report is sent, so they must lie between
  // the two readings.
  for (const char* key : {"qevend", "qevclose"}) {
    int64_t when = 0;
    EXPECT_TRUE(!json(key).empty() && (when = std::stoll(json(key))) >= before && when <= after) << key;
  }

  const auto copies = Copies("5037");
  ASSERT_EQ(copies.size(), 1u);
  std::string saved;
  ASSERT_TRUE(ReadFile(plat::UserTempFolder() + copies[0], saved));
  // The copy holds exactly the posted body.
  EXPECT_EQ(saved, r.body);
}

TEST_F(SendTrackReportTest, AnExistingCopyIsNotReplaced) {
  StartSim();
  FinishedRun();
  // Every name the copy could take in the next minute is taken already.
  const std::time_t now = std::time(nullptr);
  for (int s = 0; s < 60; ++s) {
    box.WriteFile("/tmp/QEV_5037_T" + plat::WideToUtf8(NowStamp(now + s)) + ".json", "earlier run");
  }
  EXPECT_EQ(SendTrackReport(false), 1);
  EXPECT_EQ(sim.Requests().size(), 1u);
  const auto copies = Copies("5037");
  // No 61st copy is written, and the earlier ones keep their text, yet the report is still posted.
  EXPECT_EQ(copies.size(), 60u);
  for (const std::string& name : copies) {
    std::string text;
    ASSERT_TRUE(ReadFile(plat::UserTempFolder() + name, text));
    EXPECT_EQ(text, "earlier run") << name;
  }
}

TEST_F(SendTrackReportTest, NothingWithoutConsentOrClientSign) {
  StartSim();
  struct Case {
    const char* name;
    bool enabled;
    const wchar_t* sign;  // nullptr: never written
  } cases[] = {{"disabled", false, L"{sign}"}, {"empty sign", true, L""}, {"no sign", true, nullptr}};
  for (const Case& c : cases) {
    t.ResetForTesting();
    t.SetPlatformHost(plat::AnsiToWide(sim.BaseUrl("platform")));
    SetTrackText("product_id", L"5037");
    if (c.sign) SetTrackText("client_sign", c.sign);
    t.reportEnabled = c.enabled;
    // Without consent or a non-empty sign, nothing is built, sent or copied.
    EXPECT_EQ(SendTrackReport(false), 0) << c.name;
    EXPECT_TRUE(Copies("5037").empty()) << c.name;
  }
  EXPECT_TRUE(sim.Requests().empty());
}

TEST_F(SendTrackReportTest, UnreachableHostStillLeavesTheCopy) {
  qevtest::ClosedPort closed;
  FinishedRun();
  t.SetPlatformHost(L"http://127.0.0.1:" + std::to_wstring(closed.Port()));
  // A failed send still counts the report, and the copy is written anyway.
  EXPECT_EQ(SendTrackReport(false), 1);
  EXPECT_EQ(Copies("5037").size(), 1u);
}

TEST_F(SendTrackReportTest, ForkModeSendsOneReportPerBoundTask) {
  StartSim();
  FinishedRun();
  t.forkMode = true;
  t.SetBoundForce(20001, 0);
  t.SetBoundDownFail(20001, 28);
  // Two bound tasks, 10819 from FinishedRun and 20001, give two reports and two requests.
  EXPECT_EQ(SendTrackReport(false), 2);

  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const char* ids[] = {"10819", "20001"};
  const char* downStates[] = {"1000", "1028"};
  for (size_t i = 0; i < 2; ++i) {
    const neb::CJsonObject json = Parsed(requests[i].body);
    EXPECT_EQ(json("product_id"), ids[i]);
    EXPECT_EQ(json("downstate"), downStates[i]);
    EXPECT_EQ(json("bindtasks"), "");
    const auto copies = Copies(ids[i]);
    ASSERT_EQ(copies.size(), 1u) << ids[i];
    std::string saved;
    ASSERT_TRUE(ReadFile(plat::UserTempFolder() + copies[0], saved));
    EXPECT_EQ(saved, requests[i].body);
  }
  // Copies are named after each task id, never after the run's own product id.
  EXPECT_TRUE(Copies("5037").empty());
}

}  // namespace
