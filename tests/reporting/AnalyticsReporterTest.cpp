// The analytics reporter against a simulated collector: what each catalogue event carries,
// the super properties, events queued before initialisation, the close with a collector that
// hangs, and the track id service.
#include "reporting/AnalyticsReporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/CJsonObject.h"
#include "platform/Registry.h"
#include "reporting/TrackId.h"
#include "reporting/sensors_analytics/Client.h"
#include "services/ServiceEndpoints.h"
#include "shell/simpleLog.h"
#include "support/ClosedPort.h"
#include "support/LocalZone.h"
#include "support/MakerSim.h"
#include "support/Sandbox.h"
#include "support/WaitUntil.h"

namespace {

// Device id passed to InitSensors; every delivered record must carry it back as distinct_id.
constexpr char kSign[] = "{0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9G}";

// Records a failure that shows the raw text when it does not parse, and returns the object either
// way so the caller's checks still run.
neb::CJsonObject Parsed(const std::string& text) {
  neb::CJsonObject json;
  EXPECT_TRUE(json.Parse(text)) << text;
  return json;
}

// Each test gets a fresh sandbox and collector simulator. The reporter singleton is reset before
// and after each test, so queued events or a client left by one test cannot leak into the next.
class AnalyticsReporterTest : public ::testing::Test {
 protected:
  qevtest::Sandbox box;
  qevtest::MakerSim sim;
  // A reference to the process-wide singleton, so isolation between tests comes only from
  // ResetForTesting, not from constructing the fixture.
  AnalyticsReporter& reporter = AnalyticsReporter::Instance();

  void SetUp() override {
    simpleLog::ResetForTesting();
    // The log is recreated as analytics.log so LogText can read the reporter's lines back later.
    simpleLog::Create("analytics.log");
    reporter.ResetForTesting();
  }
  void TearDown() override {
    reporter.ResetForTesting();
    // Service endpoints are global state, so they are restored after every test.
    ResetServiceEndpoints();
    simpleLog::ResetForTesting();
  }

  // A collector on 127.0.0.2 behind a primary that refuses every batch.
  void StartCollector(const std::string& extra = "") {
    // The backup accepts a batch only when the project query matches, and it decodes the body into
    // separate events. The extra text lets a test add sections before the routes.
    ASSERT_TRUE(sim.Start("[listener primary]\naddress = 127.0.0.1\n[listener backup]\naddress = 127.0.0.2\n" +
                          extra +
                          "[route POST /sa]\nlisteners = primary\nstatus = 503\n"
                          "[route POST /sa]\nlisteners = backup\nquery = project=UA_Qev_Web\ndecode = sensors\n"
                          "text = ok\n"))
        << sim.Error();
  }
  std::vector<std::string> Urls() const {
    // The primary is listed first, and the order check in the first test expects it to be tried
    // first on every batch.
    return {sim.BaseUrl("primary") + "/sa?project=UA_Qev_Web", sim.BaseUrl("backup") + "/sa?project=UA_Qev_Web"};
  }
  // The last argument shows in the init log line as privacyPostpone=[0].
  void Init() { reporter.InitSensors(Urls(), kSign, "UA-Qev-Web", false); }

  // Every record the collector accepted, in arrival order.
  std::vector<neb::CJsonObject> Delivered() const {
    std::vector<neb::CJsonObject> out;
    // Only requests that reached the backup count, since the primary refuses every batch. One
    // request may hold several events, each a JSON text.
    for (const auto& r : sim.Requests()) {
      if (r.listener != "backup") continue;
      for (const auto& e : r.events) out.push_back(Parsed(e));
    }
    return out;
  }
  bool WaitForDelivered(size_t count) {
    // Polls until at least count records have arrived; WaitUntil's own time limit decides when it
    // gives up and returns false.
    return qevtest::WaitUntil([&] { return Delivered().size() >= count; });
  }
  std::string LogText() const { return box.ReadFile("/tmp/Corvane/QEV/analytics.log"); }
};

// The properties of the event itself: the record's properties less the super properties.
std::vector<std::string> OwnKeys(neb::CJsonObject& record) {
  // Super-property keys present on every record here. Keys added with SetSuperProperty are not
  // listed, so the tests that use OwnKeys set none.
  static const std::vector<std::string> supers = {"$lib", "$lib_version", "tid", "ostype", "osbit",
                                                  "os_version", "oslang", "oszone"};
  std::vector<std::string> own;
  for (const std::string& key : record["properties"].Keys()) {
    if (std::find(supers.begin(), supers.end(), key) == supers.end()) own.push_back(key);
  }
  return own;
}

// Events reported before InitSensors are held, then sent in report order once the client exists.
TEST_F(AnalyticsReporterTest, EventsBeforeInitWaitAndThenGoOneFlushEach) {
  StartCollector();
  // Three shapes: a bare event, a pop that becomes a downloader_pop event carrying pop_name, and
  // an event with one extra property.
  reporter.ReportEvent("language_changed");
  reporter.ReportPop("install_init");
  reporter.ReportEvent("downloader_web", "page", "thank_you_page");
  // Nothing leaves before the client exists.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The 200 ms pause gives any premature send time to reach the simulator.
  EXPECT_TRUE(sim.Requests().empty());

  Init();
  // Exactly three, because the primary's refusals never count as delivered.
  ASSERT_TRUE(WaitForDelivered(3));
  auto records = Delivered();
  ASSERT_EQ(records.size(), 3u);
  // Arrival order equals report order, so the held events leave first in, first out.
  EXPECT_EQ(records[0]("event"), "language_changed");
  EXPECT_EQ(records[1]("event"), "downloader_pop");
  EXPECT_EQ(records[1]["properties"]("pop_name"), "install_init");
  EXPECT_EQ(records[2]["properties"]("page"), "thank_you_page");
  // Records queued before init still carry the device id and the super properties that init
  // provides.
  for (auto& r : records) {
    EXPECT_EQ(r("distinct_id"), kSign);
    EXPECT_EQ(r["properties"]("tid"), "UA-Qev-Web");
    EXPECT_EQ(r["properties"]("ostype"), "windows");
    EXPECT_EQ(r["properties"]("$lib"), "cpp");
  }
  // Each event is followed by its own flush: one batch per event, primary first each time.
  std::vector<std::string> order;
  for (const auto& r : sim.Requests()) order.push_back(r.listener);
  // Six requests for three events: each batch is refused by the primary with 503 and then resent
  // to the backup, and no batch ever holds two events.
  EXPECT_EQ(order, (std::vector<std::string>{"primary", "backup", "primary", "backup", "primary", "backup"}));

  const std::string log = LogText();
  // result=[1] marks a successful init; the failed-init test looks for result=[0].
  EXPECT_NE(log.find("[INFO] sensors init tid=[UA-Qev-Web], did=[" + std::string(kSign) +
                     "], privacyPostpone=[0], result=[1]."),
            std::string::npos);
  // Each sent event is also logged by name.
  EXPECT_NE(log.find("[INFO] sensors, event=[language_changed]."), std::string::npos);
}

// Each catalogue call sends its own properties; optional ones are dropped when empty or out of
// range, while the event itself is still sent.
TEST_F(AnalyticsReporterTest, CatalogueEventsCarryTheirProperties) {
  StartCollector();
  Init();
  // Empty button and no progress, so pop_name is the only own property.
  reporter.ReportClick("downloading");                        // empty button, no progress
  reporter.ReportClick("downloading", "tray_exit", 42);
  // The table test sends 65535, so the accepted range reaches at least that far. At 70000 only
  // progress_rate is dropped and the click still goes out with its button.
  reporter.ReportClick("downloading", "tray_exit", 70000);   // beyond the range: left out
  reporter.ReportCoverClick("v2", "continue");
  ConfigReport config;
  config.name = "Lumen";
  // Beyond 32-bit range; pkg_size must keep all its digits, 5000000000.
  config.pkgSize = 5000000000LL;
  // The message is derived from the code: 7 becomes "Couldn't connect to server" and 500 becomes
  // "Unknown error", as r[4] and r[5] check.
  config.errorCode = 7;
  reporter.ReportConfig(config);
  config.errorCode = 500;
  reporter.ReportConfig(config);
  // The final true arrives as is_first_install 1 in r[6]; the table test checks that false gives
  // 0.
  reporter.ReportInstall("product", "success", 1, 100, 30, 0, "", true);
  // error_code keeps the negative value as given, and error_msg is sent empty.
  reporter.ReportCrash("0x00401000", "4096", "qev", ".text", -1073741819);
  reporter.ReportStartProduct(2, "file not found");
  reporter.ReportRedeemFailed("recover_value", 3);
  DownloadReport download;
  download.type = "product";
  download.chunkSize = "1048576";
  download.thread = 8;
  reporter.ReportDownload(download);
  // Eleven reports give eleven records, and r[i] below follows the order of the calls above.
  ASSERT_TRUE(WaitForDelivered(11));
  auto r = Delivered();

  using Keys = std::vector<std::string>;
  EXPECT_EQ(OwnKeys(r[0]), Keys{"pop_name"});
  // The expected lists are alphabetical, so these checks rely on Keys returning that order; the
  // table test sorts both sides instead.
  EXPECT_EQ(OwnKeys(r[1]), (Keys{"button", "pop_name", "progress_rate"}));
  EXPECT_EQ(r[1]["properties"]("progress_rate"), "42");
  // r[2] is the 70000 click: button kept, progress_rate gone.
  EXPECT_EQ(OwnKeys(r[2]), (Keys{"button", "pop_name"}));
  EXPECT_EQ(r[3]("event"), "downloader_click");
  EXPECT_EQ(r[3]["properties"]("pop_name"), "downloader_cover");
  EXPECT_EQ(r[3]["properties"]("cover_version"), "v2");

  EXPECT_EQ(r[4]("event"), "downloader_config");
  EXPECT_EQ(r[4]["properties"]("pkg_size"), "5000000000");
  EXPECT_EQ(r[4]["properties"]("error_msg"), "Couldn't connect to server");
  EXPECT_EQ(r[5]["properties"]("error_msg"), "Unknown error");
  // Eleven keys although only the name, package size and error code were set, so unset config
  // fields are still sent.
  EXPECT_EQ(OwnKeys(r[4]).size(), 11u);

  EXPECT_EQ(r[6]["properties"]("is_first_install"), "1");
  EXPECT_EQ(r[7]["properties"]("error_code"), "-1073741819");
  EXPECT_EQ(r[7]["properties"]("error_msg"), "");
  EXPECT_EQ(r[8]("event"), "start_product");
  EXPECT_EQ(r[9]("event"), "redeem_failed");
  EXPECT_EQ(r[9]["properties"]("error"), "3");
  EXPECT_EQ(r[10]("event"), "downloader_download");
  // Likewise all nineteen download fields are sent, though only three were set.
  EXPECT_EQ(OwnKeys(r[10]).size(), 19u);
  EXPECT_EQ(r[10]["properties"]("chunk_size"), "1048576");
  EXPECT_EQ(r[10]["properties"]("thread"), "8");
}

// The whole catalogue in one table: each reporting call, the event it sends and every
// property of the event's own with its JSON kind and value, nothing more.
TEST_F(AnalyticsReporterTest, CatalogueTable) {
  // S must read back as a JSON string and N as a JSON integer; for both kinds the value is
  // compared as text.
  enum Kind { S, N };  // JSON string, JSON integer
  struct Property {
    std::string key;
    Kind kind;
    std::string value;
  };
  struct Row {
    const char* call;
    // Wrapping each call lets the table hold calls with different signatures and run them in row
    // order.
    std::function<void()> report;
    std::string event;
    std::vector<Property> properties;
  };
  // Every field gets a distinct value, so a field sent under the wrong key or as the wrong kind
  // shows up.
  ConfigReport config;
  config.name = "Lumen";
  config.exeName = "lumen.exe";
  config.pkgSize = 5000000000LL;
  config.pkgUrl = "http://cdn/x86";
  config.pkgMd5 = "m86";
  config.x64PkgUrl = "http://cdn/x64";
  config.x64PkgMd5 = "m64";
  config.arm64PkgUrl = "http://cdn/arm";
  config.arm64PkgMd5 = "marm";
  config.errorCode = 7;
  DownloadReport d;
  d.type = "product";
  d.state = "success";
  d.domain = "cdn.example";
  d.resumedown = 1;
  d.times = 2;
  d.speed = 300;
  d.duration = 40;
  d.errorCode = 0;
  d.errorMsg = "";
  d.thread = 8;
  d.buffer = 5;
  d.isTimeout = "0";
  d.packageTier = "L";
  d.strategyVersion = "v3";
  d.networkTier = "fast";
  d.chunkCnt = 12;
  d.chunkSize = "1048576";
  d.concurrencyCnt = 6;
  d.preheatFileSize = 2;
  // Row i is matched against delivered record i, so the table order is also the send order.
  const Row rows[] = {
      {"ReportEvent startup", [&] { reporter.ReportEvent("downloader_startup"); }, "downloader_startup", {}},
      {"ReportEvent privacy page", [&] { reporter.ReportEvent("pop_view", "page", "Privacy_Policy"); }, "pop_view",
       {{"page", S, "Privacy_Policy"}}},
      {"ReportEvent web", [&] { reporter.ReportEvent("downloader_web", "page", "package_page"); }, "downloader_web",
       {{"page", S, "package_page"}}},
      {"ReportEvent language", [&] { reporter.ReportEvent("language_changed"); }, "language_changed", {}},
      {"ReportEvent folder", [&] { reporter.ReportEvent("installation_folder_changed"); },
       "installation_folder_changed", {}},
      {"ReportPop", [&] { reporter.ReportPop("install_init"); }, "downloader_pop", {{"pop_name", S, "install_init"}}},
      {"ReportClick bare", [&] { reporter.ReportClick("downloading"); }, "downloader_click",
       {{"pop_name", S, "downloading"}}},
      {"ReportClick full", [&] { reporter.ReportClick("install_init", "install", 65535); }, "downloader_click",
       {{"pop_name", S, "install_init"}, {"button", S, "install"}, {"progress_rate", N, "65535"}}},
      {"ReportCoverClick", [&] { reporter.ReportCoverClick("v2", "continue"); }, "downloader_click",
       {{"pop_name", S, "downloader_cover"}, {"cover_version", S, "v2"}, {"button", S, "continue"}}},
      {"ReportConfig", [&] { reporter.ReportConfig(config); }, "downloader_config",
       {{"name", S, "Lumen"},
        {"exe_name", S, "lumen.exe"},
        {"pkg_size", N, "5000000000"},
        {"pkg_url", S, "http://cdn/x86"},
        {"pkg_md5", S, "m86"},
        {"x64_pkg_url", S, "http://cdn/x64"},
        {"x64_pkg_md5", S, "m64"},
        {"arm64_pkg_url", S, "http://cdn/arm"},
        {"arm64_pkg_md5", S, "marm"},
        {"error_code", N, "7"},
        {"error_msg", S, "Couldn't connect to server"}}},
      {"ReportDns", [&] { reporter.ReportDns("cdn.example", "10.1.2.3"); }, "downloader_dns",
       {{"domain", S, "cdn.example"}, {"ip", S, "10.1.2.3"}}},
      {"ReportDownload", [&] { reporter.ReportDownload(d); }, "downloader_download",
       {{"type", S, "product"},       {"state", S, "success"},      {"domain", S, "cdn.example"},
        {"resumedown", N, "1"},       {"times", N, "2"},            {"speed", N, "300"},
        {"duration", N, "40"},        {"error_code", N, "0"},       {"error_msg", S, ""},
        {"thread", N, "8"},           {"buffer", N, "5"},           {"is_timeout", S, "0"},
        {"package_tier", S, "L"},     {"strategy_version", S, "v3"}, {"network_tier", S, "fast"},
        {"chunk_cnt", N, "12"},       {"chunk_size", S, "1048576"}, {"concurrency_cnt", N, "6"},
        {"preheat_file_size", N, "2"}}},
      {"ReportInstall", [&] { reporter.ReportInstall("product", "fail", 3, 10, 20, 1602, "cancelled", false); },
       "downloader_install",
       {{"type", S, "product"},
        {"state", S, "fail"},
        {"times", N, "3"},
        {"speed", N, "10"},
        {"duration", N, "20"},
        {"error_code", N, "1602"},
        {"error_msg", S, "cancelled"},
        {"is_first_install", N, "0"}}},
      {"ReportCrash", [&] { reporter.ReportCrash("0x00401000", "4096", "qev", ".text", -1073741819); },
       "downloader_crash",
       {{"crashaddr", S, "0x00401000"},
        {"crashoffset", S, "4096"},
        {"crashfilename", S, "qev"},
        {"crashsection", S, ".text"},
        {"error_code", N, "-1073741819"},
        {"error_msg", S, ""}}},
      {"ReportStartProduct", [&] { reporter.ReportStartProduct(2, "file not found"); }, "start_product",
       {{"error_code", N, "2"}, {"error_msg", S, "file not found"}}},
      {"ReportRedeemFailed", [&] { reporter.ReportRedeemFailed("recover_value", 3); }, "redeem_failed",
       {{"page", S, "recover_value"}, {"error", N, "3"}}},
  };
  StartCollector();
  Init();
  for (const Row& row : rows) row.report();
  // One record per row must arrive.
  ASSERT_TRUE(WaitForDelivered(std::size(rows)));
  auto delivered = Delivered();
  ASSERT_EQ(delivered.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    // Names the row in any failure below.
    SCOPED_TRACE(row.call);
    neb::CJsonObject& record = delivered[i];
    EXPECT_EQ(record("event"), row.event);
    std::vector<std::string> expectedKeys;
    for (const Property& p : row.properties) expectedKeys.push_back(p.key);
    std::vector<std::string> own = OwnKeys(record);
    std::sort(expectedKeys.begin(), expectedKeys.end());
    std::sort(own.begin(), own.end());
    // The event's own keys must equal the row's keys as a set, with none missing and none extra;
    // both sides are sorted because key order is not part of this check.
    EXPECT_EQ(own, expectedKeys);
    neb::CJsonObject props;
    // ASSERT stops the row here if properties is not an object, since every Get below would fail
    // with it.
    ASSERT_TRUE(record.Get("properties", props));
    for (const Property& p : row.properties) {
      std::string text;
      int64_t number = 0;
      // For S, reading the value as text is enough. For N, it must read as an integer and must not
      // read as text, so a number sent in quotes fails.
      if (p.kind == S) {
        EXPECT_TRUE(props.Get(p.key, text)) << p.key << " is not a string";
      } else {
        EXPECT_TRUE(props.Get(p.key, number)) << p.key << " is not an integer";
        EXPECT_FALSE(props.Get(p.key, text)) << p.key << " is a string";
      }
      // Both kinds are then compared as text, for example pkg_size 5000000000 or error_code
      // -1073741819.
      EXPECT_EQ(props(p.key), p.value) << p.key;
    }
  }
}

// Closing with a collector that answers: what was pending goes out before the close
// returns; what is reported after the close no longer leaves, but the staging file keeps it
// for the next run.
TEST_F(AnalyticsReporterTest, CloseSendsWhatIsPendingAndStagesWhatComesAfter) {
  StartCollector();
  // All six are queued when the client starts, and the close follows at once.
  for (int i = 0; i < 6; ++i) reporter.ReportPop("pending" + std::to_string(i));
  Init();
  // Delivered is read straight after without waiting, so the pending events must already be out
  // when RequestExit returns within its 10000 ms.
  reporter.RequestExit(10000);
  std::vector<std::string> names;
  for (auto& r : Delivered()) names.push_back(r["properties"]("pop_name"));
  EXPECT_EQ(names, (std::vector<std::string>{"pending0", "pending1", "pending2", "pending3", "pending4", "pending5"}));
  EXPECT_NE(LogText().find("[INFO] sensors, exit thread."), std::string::npos);

  // Request count at the close; it must not grow for events reported afterwards.
  const size_t requestsAtClose = sim.Requests().size();
  reporter.ReportPop("after_close");
  reporter.ReportClick("downloader_finish", "end_close");
  // Gives any late send 200 ms to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(sim.Requests().size(), requestsAtClose);
  // Shutdown must not send either; afterwards the staging file holds the post-close events, one
  // JSON record per line.
  reporter.Shutdown();
  EXPECT_EQ(sim.Requests().size(), requestsAtClose);
  const std::string staged = box.ReadFile("/tmp/qev_sensors");
  std::vector<std::string> stagedEvents;
  // Splits on newlines; a final line without a trailing newline would be ignored.
  for (size_t at = 0, end; (end = staged.find('\n', at)) != std::string::npos; at = end + 1) {
    auto record = Parsed(staged.substr(at, end - at));
    stagedEvents.push_back(record("event") + ":" + record["properties"]("pop_name"));
  }
  // Only the two post-close events appear, in report order; the six sent before the close are not
  // staged.
  EXPECT_EQ(stagedEvents,
            (std::vector<std::string>{"downloader_pop:after_close", "downloader_click:downloader_finish"}));
}

TEST_F(AnalyticsReporterTest, SuperPropertiesAndProductProperties) {
  StartCollector();
  Init();
  reporter.SetSuperProperty("downloader_ver", "4.5.14.0");
  reporter.SetSuperProperty("package_size", "123");
  reporter.SetSuperProperty("package_size", "456");  // a later value replaces the earlier
  // pid is passed as a number and must arrive as a JSON number; the last argument becomes pname.
  reporter.SetProductProperties(5037, "4.2.0", "web", "Corvane", "ENG", "Corvane Lumen");
  reporter.ReportEvent("installation_folder_changed");
  ASSERT_TRUE(WaitForDelivered(1));
  auto p = Delivered()[0]["properties"];
  EXPECT_EQ(p("downloader_ver"), "4.5.14.0");
  EXPECT_EQ(p("package_size"), "456");
  EXPECT_EQ(p("pid"), "5037");
  int pid = 0;
  EXPECT_TRUE(p.Get("pid", pid));  // a number, not a text
  EXPECT_EQ(p("pver"), "4.2.0");
  EXPECT_EQ(p("pname"), "Corvane Lumen");
  // osbit and os_version come from the OS super properties, not from anything set in this test.
  EXPECT_EQ(p("osbit"), "64");
  EXPECT_FALSE(p("os_version").empty());
}

// oszone is the standard offset in whole hours, east positive, with half hours dropped toward
// zero: IST-5:30 gives 5, NST+3:30 gives -3.
TEST_F(AnalyticsReporterTest, OperatingSystemPropertiesFromZoneAndLanguage) {
  struct Case {
    const char* tz;
    int zone;
  };
  // POSIX zones count west of UTC as positive.
  // Summer time is never counted, even in a zone that keeps it all year.
  const Case cases[] = {{"UTC0", 0},      {"CST-8", 8},   {"IST-5:30", 5},
                        {"NST+3:30", -3}, {"HST+10", -10}, {"XST-1XDT,J1/0,J365/25", 1}};
  for (const Case& c : cases) {
    qevtest::LocalZone local(c.tz);
    // Starts at 99 so a missing oszone cannot pass as 0.
    int zone = 99;
    // Called again for each zone, so the zone must be read at call time and not kept from an
    // earlier call.
    auto props = Parsed(OsSuperProperties().ToJson());
    EXPECT_TRUE(props.Get("oszone", zone));
    EXPECT_EQ(zone, c.zone) << c.tz;
  }

  // No language value yet: empty, and the key exists afterwards.
  const std::wstring key = L"Control Panel\\Desktop\\MuiCached";
  EXPECT_EQ(Parsed(OsSuperProperties().ToJson())("oslang"), "");
  EXPECT_TRUE(plat::Registry::KeyExists(plat::Hive::CurrentUser, plat::RegView::Default, key));
  // A multi-string of two NUL-terminated entries, its length of 12 given so the embedded NULs are
  // kept; only the language part of the first entry, zh, is reported.
  plat::Registry::WriteString(plat::Hive::CurrentUser, plat::RegView::Default, key, L"MachinePreferredUILanguages",
                              std::wstring(L"zh-CN\0en-US\0", 12));
  EXPECT_EQ(Parsed(OsSuperProperties().ToJson())("oslang"), "zh");
}

TEST_F(AnalyticsReporterTest, FailedInitKeepsEventsInMemoryAndSendsNothing) {
  StartCollector();
  // With an empty device id and the last flag set, init fails and the reporter stays
  // uninitialised.
  reporter.InitSensors(Urls(), "", "UA-Qev-Web", true);
  EXPECT_FALSE(reporter.IsInitialised());
  reporter.ReportEvent("language_changed");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // No request at all: without a client the event stays in memory.
  EXPECT_TRUE(sim.Requests().empty());
  EXPECT_NE(LogText().find("privacyPostpone=[1], result=[0]."), std::string::npos);
  // Even without a client, RequestExit still ends the sending thread and logs its exit.
  reporter.RequestExit(2000);
  EXPECT_NE(LogText().find("[INFO] sensors, exit thread."), std::string::npos);
}

TEST_F(AnalyticsReporterTest, CloseWithAHangingCollectorEndsInTimeAndStagesTheEvents) {
  // The only listener accepts batches but stalls on /sa far longer than the close is allowed to
  // take.
  ASSERT_TRUE(sim.Start("[listener primary]\naddress = 127.0.0.1\n[route POST /sa]\ntext = ok\n"
                        "[fault]\npath = /sa\nstall = 30\n"))
      << sim.Error();
  // The second URL points at a port with nothing listening, so attempts there fail to connect.
  qevtest::ClosedPort closed;
  reporter.InitSensors({sim.BaseUrl("primary") + "/sa", "http://127.0.0.1:" + std::to_string(closed.Port()) + "/sa"},
                       kSign, "UA-Qev-Web", false);
  for (int i = 0; i < 5; ++i) reporter.ReportPop("downloading");
  ASSERT_TRUE(qevtest::WaitUntil([&] { return !sim.Requests().empty(); }));  // the first batch hangs

  const auto begin = std::chrono::steady_clock::now();
  // The close gets 1500 ms while a batch is still in flight.
  reporter.RequestExit(1500);
  const auto took = std::chrono::steady_clock::now() - begin;
  // Bounded by the time-out plus one batch in flight (3 s per collector), far below the stall.
  EXPECT_LT(took, std::chrono::milliseconds(1500 + 7000));

  // Shutdown writes whatever is still queued to the staging file.
  reporter.Shutdown();
  const std::string staged = box.ReadFile("/tmp/qev_sensors");
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = staged.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(staged.substr(at, end - at));
  }
  // The batch that hung came back to the queue and the rest never left: all five are staged.
  ASSERT_EQ(lines.size(), 5u) << staged;
  for (const auto& line : lines) EXPECT_EQ(Parsed(line)("event"), "downloader_pop");
}

// The answer is scanned, not parsed: code 0 must come before a string data value, and any other
// shape, an empty id included, gives an empty result.
TEST(TrackIdTest, AnswerScanTable) {
  struct Case {
    std::string answer;
    std::string id;
  };
  const Case cases[] = {
      {"{\"code\":0,\"data\":\"ab12\"}", "ab12"},
      {"{\"data\":\"ab12\",\"code\":0}", ""},  // the id must follow the code
      {"{\"code\":1,\"data\":\"ab12\"}", ""},
      {"{\"code\":0,\"data\":\"unterminated", ""},
      {"{\"code\":0,\"data\":{\"id\":1}}", ""},
      {"", ""},
      {"{\"code\":0,\"data\":\"\"}", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TrackIdFromAnswer(c.answer), c.id) << c.answer;
}

// The track id comes from the product web service when it answers with code 0, and otherwise a new
// local id is made; either way it becomes the current id.
TEST(TrackIdTest, FromTheServiceOrMadeLocally) {
  qevtest::Sandbox box;
  simpleLog::ResetForTesting();
  simpleLog::Create("tid.log");
  qevtest::MakerSim sim;
  // times = 1 lets the route answer only once, and only when the pid and os query values match.
  ASSERT_TRUE(sim.Start("[listener web]\naddress = 127.0.0.1\n[route GET /api/v1/prodweb/trk]\n"
                        "query = pid=5037 os=Windows\ntimes = 1\ntext = {\"code\":0,\"data\":\"srv-77\"}\n"))
      << sim.Error();
  ServiceEndpoints e = GetServiceEndpoints();
  e.productWeb = sim.BaseUrl("web");
  // Only productWeb is pointed at the simulator, and this test restores the endpoints itself
  // because it has no fixture TearDown.
  SetServiceEndpointsForTesting(e);

  EXPECT_EQ(QueryTrackId("5037"), "srv-77");
  EXPECT_EQ(CurrentTrackId(), "srv-77");
  ASSERT_EQ(sim.Requests().size(), 1u);
  // The service is called with GET, with the pid and the OS as query parameters.
  EXPECT_EQ(sim.Requests()[0].target, "/api/v1/prodweb/trk?pid=5037&os=Windows");

  // The route is used up: 404, so a local id of 32 hex digits, different each time.
  const std::string local = QueryTrackId("5037");
  EXPECT_EQ(local.size(), 32u);
  EXPECT_EQ(local.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(CurrentTrackId(), local);
  // Each failed query makes a new local id instead of reusing the current one.
  EXPECT_NE(QueryTrackId("5037"), local);
  const std::string log = box.ReadFile("/tmp/Corvane/QEV/tid.log");
  // The local id is logged together with the pid and a timestamp, whose value is not checked.
  EXPECT_NE(log.find("[INFO] generate local tid: pid=[5037], timestamp=["), std::string::npos);
  EXPECT_NE(log.find("tid=[" + local + "]"), std::string::npos);
  ResetServiceEndpoints();
  simpleLog::ResetForTesting();
}

}  // namespace
