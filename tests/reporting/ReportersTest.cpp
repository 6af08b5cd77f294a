// Log reports and support tickets against a simulated API host and its fallback: which files
// go up, with which headers, and the record that lists them, as the simulator received it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/CJsonObject.h"
#include "platform/TextConv.h"
#include "reporting/CLogReporter.h"
#include "reporting/CSupportReporter.h"
#include "reporting/TrackRecord.h"
#include "services/ApiHeaders.h"
#include "services/ServiceEndpoints.h"
#include "shell/SelfVersion.h"
#include "shell/simpleLog.h"
#include "support/MakerSim.h"
#include "support/Sandbox.h"
#include "system/ClientSign.h"

namespace {

using qevtest::RecordedRequest;

constexpr char kLogUpload[] = "/v1/product/downloader/upload-log-file";
constexpr char kTicketUpload[] = "/v1/crm/ticket/file/upload";

// Builds a successful upload answer carrying a file id; Stored(2) gives
// {"code":0,"data":{"file_id":2}}, and the report body is expected to list these ids.
std::string Stored(int id) { return "{\"code\":0,\"data\":{\"file_id\":" + std::to_string(id) + "}}"; }

class ReportersTest : public ::testing::Test {
 protected:
  // Files are written and read through the sandbox; Path maps a nominal path such as
  // /tmp/QEV-5037.log into it.
  qevtest::Sandbox box;
  qevtest::MakerSim sim;
  std::string sign;
  // Computed when the fixture is built; the whitelist and report bodies and the token request
  // carry this version, not the one set on a reporter.
  std::string version = plat::WideToUtf8(GetSelfVersion(true));
  std::string packageLog = box.Path("/tmp/QEV-5037.log");

  // Log and track record are reset first so each test starts from empty state; the installer log
  // is written here because every candidate list starts with it.
  void SetUp() override {
    simpleLog::ResetForTesting();
    simpleLog::Create("report.log");
    TrackRecord::Instance().ResetForTesting();
    sign = plat::WideToUtf8(GetClientSign(L"Corvane"));
    box.WriteFile("/tmp/Corvane/QEV/cvQEV.log", "installer log\n");
  }
  void TearDown() override {
    // Undoes the SetServiceEndpointsForTesting made in Start, so later tests do not reach this
    // test's simulator.
    ResetServiceEndpoints();
    TrackRecord::Instance().ResetForTesting();
    simpleLog::ResetForTesting();
  }
  // Tokens come from the API host unless noToken; routes are added as given.
  void Start(const std::string& routes, bool noToken = false) {
    // A 401 answer leaves the reporter without a token, which NothingStoredMeansNoRecord relies
    // on.
    const std::string token = noToken ? "{\"code\":401}" : "{\"code\":0,\"data\":{\"access_token\":\"tok-L\"}}";
    // Tests that call Start again in a loop expect Requests to show only the new run's requests.
    ASSERT_TRUE(sim.Start("[listener api]\naddress = 127.0.0.1\n[listener backup]\naddress = 127.0.0.2\n"
                          "[route POST /v3/user/client/token]\ntext = " + token + "\n" + routes))
        << sim.Error();
    ServiceEndpoints e;
    e.api = sim.BaseUrl("api");
    e.apiFallback = sim.BaseUrl("backup");
    SetServiceEndpointsForTesting(e);
  }
  static std::string Route(const std::string& listener, const std::string& path, const std::string& lines) {
    return "[route POST " + path + "]\nlisteners = " + listener + "\n" + lines;
  }
  // Uploads answered with file ids 1, 2, 3, ... in arrival order.
  static std::string NumberedUploads(const std::string& path, int count) {
    std::string s;
    // Each route answers once, so the routes are used in the order they were added and the i-th
    // upload receives file id i.
    for (int i = 1; i <= count; ++i) s += Route("api", path, "times = 1\ntext = " + Stored(i) + "\n");
    return s;
  }
  // An empty listener matches requests from both hosts; naming one restricts the result to that
  // host.
  std::vector<RecordedRequest> Requests(const std::string& path, const std::string& listener = "") const {
    std::vector<RecordedRequest> out;
    for (const auto& r : sim.Requests()) {
      if (r.path == path && (listener.empty() || r.listener == listener)) out.push_back(r);
    }
    return out;
  }
  // The file that simpleLog::Create("report.log") in SetUp is expected to write inside the
  // sandbox.
  std::string LogText() const { return box.ReadFile("/tmp/Corvane/QEV/report.log"); }
};

TEST_F(ReportersTest, CandidateFilesSitBesideThePackageLog) {
  const std::string installerLog = box.Path("/tmp/Corvane/QEV/cvQEV.log");
  // With no package log only the installer log is a candidate; with one, three SubPack siblings
  // are formed by inserting .SubPackN before .log.
  EXPECT_EQ(CBaseReporter::CandidateFiles(""), std::vector<std::string>{installerLog});
  EXPECT_EQ(CBaseReporter::CandidateFiles("/x/QEV-1.log"),
            (std::vector<std::string>{installerLog, "/x/QEV-1.log", "/x/QEV-1.SubPack1.log", "/x/QEV-1.SubPack2.log",
                                      "/x/QEV-1.SubPack3.log"}));
}

TEST_F(ReportersTest, LogReportListsEveryStoredFileInUploadOrder) {
  box.WriteFile("/tmp/QEV-5037.log", "package log\n");
  // Only SubPack2 exists, so SubPack1 and SubPack3 are skipped and exactly three files go up,
  // taking ids 1, 2 and 3.
  box.WriteFile("/tmp/QEV-5037.SubPack2.log", "sub 2\n");
  Start(NumberedUploads(kLogUpload, 3) + Route("api", "/v1/product/logs/whitelist", "text = {\"code\":0}\n") +
        Route("api", "/v1/product/logs/report", "text = {\"code\":0}\n"));
  CLogReporter reporter("setup exit 5");
  reporter.SetProductVersion("2.1.0");
  EXPECT_TRUE(reporter.SendLogs(packageLog));

  const auto uploads = Requests(kLogUpload);
  ASSERT_EQ(uploads.size(), 3u);
  const char* names[] = {"cvQEV.log", "QEV-5037.log", "QEV-5037.SubPack2.log"};
  const char* contents[] = {"installer log\n", "package log\n", "sub 2\n"};
  for (size_t i = 0; i < uploads.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const RecordedRequest& u = uploads[i];
    ASSERT_EQ(u.parts.size(), 1u);
    EXPECT_EQ(u.parts[0].name, "file");
    EXPECT_EQ(u.parts[0].filename, names[i]);
    EXPECT_EQ(u.parts[0].content, contents[i]);
    EXPECT_EQ(u.Header("Authorization"), "Bearer tok-L");
    EXPECT_EQ(u.Header("X-App-Key"), kApiAppKey);
    EXPECT_EQ(u.Header("X-Lang"), "en-us");
    EXPECT_EQ(u.Header("X-Client-Sn"), sign);
    EXPECT_EQ(u.Header("X-Prod-Id"), "14424");
    // Uploads carry the version given to SetProductVersion, while the token request further down
    // carries the installer's own version.
    EXPECT_EQ(u.Header("X-Prod-Ver"), "2.1.0");
  }
  const auto white = Requests("/v1/product/logs/whitelist");
  ASSERT_EQ(white.size(), 1u);
  EXPECT_EQ(white[0].body, "{\"client_sign\":\"" + sign + "\",\"pid\":14424,\"version\":\"" + version + "\"}");
  EXPECT_EQ(white[0].Header("Content-Type"), "application/json");
  const auto report = Requests("/v1/product/logs/report");
  ASSERT_EQ(report.size(), 1u);
  // The remark passed to the constructor ends up in the report body, and the files array follows
  // upload order.
  EXPECT_EQ(report[0].body, "{\"client_sign\":\"" + sign + "\",\"pid\":14424,\"version\":\"" + version +
                                "\",\"type\":2,\"remark\":\"setup exit 5\",\"files\":[{\"file_id\":1},"
                                "{\"file_id\":2},{\"file_id\":3}]}");
  EXPECT_EQ(report[0].Header("Authorization"), "Bearer tok-L");

  // The token was asked for the installer's own product.
  const auto tokens = Requests("/v3/user/client/token");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].Header("X-Prod-Id"), "14424");
  EXPECT_EQ(tokens[0].Header("X-Prod-Ver"), version);
}

// One file refused on both hosts between two accepted ones: the report goes out and lists
// exactly the files that were stored, in upload order.
TEST_F(ReportersTest, MixedUploadsReportOnlyTheStoredFiles) {
  box.WriteFile("/tmp/QEV-5037.log", "package log\n");
  box.WriteFile("/tmp/QEV-5037.SubPack1.log", "sub 1\n");
  // Trace: cvQEV.log gets id 1 from api; QEV-5037.log is refused with 400 on api and then with 500
  // on backup, so it is not stored; SubPack1 then takes the next api route and gets id 3.
  Start(Route("api", kLogUpload, "times = 1\ntext = " + Stored(1) + "\n") +
        Route("api", kLogUpload, "times = 1\ntext = {\"code\":400}\n") +
        Route("backup", kLogUpload, "times = 1\ntext = {\"code\":500}\n") +
        Route("api", kLogUpload, "times = 1\ntext = " + Stored(3) + "\n") +
        Route("api", "/v1/product/logs/whitelist", "text = {\"code\":0}\n") +
        Route("api", "/v1/product/logs/report", "text = {\"code\":0}\n"));
  CLogReporter reporter("");
  EXPECT_TRUE(reporter.SendLogs(packageLog));

  const auto uploads = Requests(kLogUpload);
  ASSERT_EQ(uploads.size(), 4u);
  std::vector<std::string> sent;
  for (const auto& u : uploads) sent.push_back(u.listener + ":" + (u.parts.empty() ? "" : u.parts[0].filename));
  EXPECT_EQ(sent, (std::vector<std::string>{"api:cvQEV.log", "api:QEV-5037.log", "backup:QEV-5037.log",
                                            "api:QEV-5037.SubPack1.log"}));
  const auto report = Requests("/v1/product/logs/report");
  ASSERT_EQ(report.size(), 1u);
  // Id 2 is never issued, and the report still lists 1 and 3 in upload order.
  EXPECT_NE(report[0].body.find("\"files\":[{\"file_id\":1},{\"file_id\":3}]}"), std::string::npos)
      << report[0].body;
  const std::string log = LogText();
  EXPECT_NE(log.find("[ERROR] upload log, result=[{\"code\":500}]\n"), std::string::npos) << log;
  // One failed file does not fail the report as a whole.
  EXPECT_EQ(log.find("[ERROR] log_reports failed!"), std::string::npos) << log;
}

TEST_F(ReportersTest, WithoutPackageLogOnlyTheInstallerLogAndNoEmptyRemark) {
  box.WriteFile("/tmp/QEV-5037.SubPack1.log", "sub 1 of a package log that is not named\n");
  Start(NumberedUploads(kLogUpload, 3) + Route("api", "/v1/product/logs/whitelist", "text = {\"code\":0}\n") +
        Route("api", "/v1/product/logs/report", "text = {\"code\":0}\n"));
  // With an empty package log, SubPack1 is never a candidate even though it exists, so only the
  // installer log is uploaded.
  EXPECT_TRUE(AutoReportErrorLog("5037", "", "", ""));
  ASSERT_EQ(Requests(kLogUpload).size(), 1u);
  const auto report = Requests("/v1/product/logs/report");
  ASSERT_EQ(report.size(), 1u);
  // An empty remark leaves the remark key out of the body entirely.
  EXPECT_EQ(report[0].body.find("remark"), std::string::npos) << report[0].body;
  const std::string log = LogText();
  EXPECT_NE(log.find("[INFO] auto report error log, remark=[].\n"), std::string::npos);
  EXPECT_NE(log.find("[INFO] auto report error log, result=[1].\n"), std::string::npos);
}

TEST_F(ReportersTest, AFailedWhiteListDoesNotStopTheReport) {
  // The whitelist is refused on api with 7 and on backup with 8; the logged code is backup's, so
  // the error reflects the last host tried.
  Start(NumberedUploads(kLogUpload, 1) + Route("api", "/v1/product/logs/whitelist", "text = {\"code\":7}\n") +
        Route("backup", "/v1/product/logs/whitelist", "text = {\"code\":8}\n") +
        Route("api", "/v1/product/logs/report", "text = {\"code\":0}\n"));
  CLogReporter reporter;
  EXPECT_TRUE(reporter.SendLogs(""));
  EXPECT_EQ(Requests("/v1/product/logs/whitelist", "backup").size(), 1u);
  // The report still goes out after the failed whitelist, and SendLogs returns true.
  EXPECT_EQ(Requests("/v1/product/logs/report").size(), 1u);
  const std::string log = LogText();
  EXPECT_NE(log.find("[WARN] switch host domain.\n"), std::string::npos);
  EXPECT_NE(log.find("[ERROR] add white list failed! code=[8].\n"), std::string::npos) << log;
}

TEST_F(ReportersTest, NothingStoredMeansNoRecord) {
  struct Case {
    const char* name;
    bool noToken;
    const char* line;
  };
  const Case cases[] = {
      {"no token", true, "[ERROR] send file failed! not init.\n"},
      {"uploads refused", false, "[ERROR] upload log, result=[{\"code\":500}]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These routes have no times line, so they answer every retry; the report route is present but
    // must never be hit.
    Start(Route("api", kLogUpload, "text = {\"code\":400}\n") + Route("backup", kLogUpload, "text = {\"code\":500}\n") +
              Route("api", "/v1/product/logs/report", "text = {\"code\":0}\n"),
          c.noToken);
    // Log text written by earlier loop iterations is skipped by searching only from this offset.
    const size_t logStart = LogText().size();
    CLogReporter reporter("r");
    EXPECT_FALSE(reporter.SendLogs(""));
    // Without a token no upload is even attempted; with one, every upload is tried and refused on
    // both hosts.
    EXPECT_EQ(Requests(kLogUpload).empty(), c.noToken);
    EXPECT_TRUE(Requests("/v1/product/logs/report").empty());
    EXPECT_NE(LogText().find(c.line, logStart), std::string::npos) << LogText();
  }
}

TEST_F(ReportersTest, ALogReportRefusedEverywhereFails) {
  // Api has no report route, and backup answers code 3, so SendLogs returns false and logs
  // backup's answer.
  Start(NumberedUploads(kLogUpload, 1) + Route("api", "/v1/product/logs/whitelist", "text = {\"code\":0}\n") +
        Route("backup", "/v1/product/logs/report", "text = {\"code\":3,\"msg\":\"full\"}\n"));
  CLogReporter reporter;
  EXPECT_FALSE(reporter.SendLogs(""));
  EXPECT_NE(LogText().find("[ERROR] log_reports failed! result=[{\"code\":3,\"msg\":\"full\"}]\n"), std::string::npos)
      << LogText();
}

TEST_F(ReportersTest, SupportTicketNamesTheContactKind) {
  struct Case {
    const char* contact;
    const char* kind;
  };
  const Case cases[] = {{"user@example.com", "email"}, {"+86 138 0000 0000", "mobile"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contact);
    // Ticket uploads use their own path and carry the bearer token but, unlike log uploads, no
    // X-App-Key header.
    Start(NumberedUploads(kTicketUpload, 1) + Route("api", "/v1/support/tickets", "text = {\"code\":0}\n"));
    CSupportReporter reporter;
    reporter.SetProductId("5037");
    reporter.SetProductVersion("2.1.0");
    reporter.SetTicket("T", "C\r\n", c.contact);
    EXPECT_TRUE(reporter.SendLogs(""));
    const auto uploads = Requests(kTicketUpload);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].Header("Authorization"), "Bearer tok-L");
    EXPECT_FALSE(uploads[0].HasHeader("X-App-Key"));
    const auto ticket = Requests("/v1/support/tickets");
    ASSERT_EQ(ticket.size(), 1u);
    // The contact kind picks both contact_type and the name of the key that holds the contact, and
    // the CRLF in the contents is escaped in the JSON.
    EXPECT_EQ(ticket[0].body, std::string("{\"title\":\"T\",\"contents\":\"C\\r\\n\",\"contact_type\":\"") + c.kind +
                                  "\",\"" + c.kind + "\":\"" + c.contact +
                                  "\",\"product_id\":5037,\"product_version\":\"2.1.0\",\"ticket_form_id\":"
                                  "10310875932697,\"attachment\":[{\"file_id\":1}]}");
    EXPECT_NE(LogText().find(std::string("[INFO] contact: ") + c.contact + "\n"), std::string::npos);
  }
  EXPECT_NE(LogText().find("[INFO] report support.\n"), std::string::npos);
}

TEST_F(ReportersTest, FailurePageTicketTakesTheRunsFields) {
  box.WriteFile("/tmp/QEV-5037.log", "package log\n");
  // Title, contents, product id and version of the failure ticket are read from these track
  // fields; xmlprodcutver is the field name as the code uses it.
  SetTrackText("product_id", L"5037");
  SetTrackText("xmlprodcutver", L"2.0.0");
  SetTrackText("downcode", L"0");
  SetTrackText("installcode", L"5");
  Start(NumberedUploads(kTicketUpload, 2) + Route("api", "/v1/support/tickets", "text = {\"code\":0}\n"));
  EXPECT_TRUE(SendFailureTicket("user@example.com", "it stopped", packageLog));
  // A failed install (installcode 5) sends the installer log and the package log, hence two
  // uploads.
  EXPECT_EQ(Requests(kTicketUpload).size(), 2u);
  const auto ticket = Requests("/v1/support/tickets");
  ASSERT_EQ(ticket.size(), 1u);
  neb::CJsonObject body(ticket[0].body);
  EXPECT_EQ(body("title"), "QEV Install Failed");
  EXPECT_EQ(body("contents"),
            "download error_code=[ 0 ];install  error_code=[ 5 ].\r\n\r\nit stopped\r\n\r\n");
  EXPECT_EQ(body("product_id"), "5037");
  EXPECT_EQ(body("product_version"), "2.0.0");

  // An installation that did not fail leaves the package log out; a refused ticket fails.
  SetTrackText("installcode", L"0");
  // Only backup answers the ticket route, with code 9, so after api the backup host is tried too
  // and the refusal decides the result.
  Start(NumberedUploads(kTicketUpload, 2) + Route("backup", "/v1/support/tickets", "text = {\"code\":9}\n"));
  EXPECT_FALSE(SendFailureTicket("123", "", packageLog));
  // With installcode 0 the package log is left out, so only the installer log goes up.
  EXPECT_EQ(Requests(kTicketUpload).size(), 1u);
  EXPECT_NE(LogText().find("[ERROR] report support failed! code=[9].\n"), std::string::npos) << LogText();
}

// The log names are predictable in a shared folder: a name another user planted as a link to
// a root-only file, a FIFO, a hard link or a file of their own is never read or sent; the
// sound files around them still go.
TEST_F(ReportersTest, UploadsOnlyPlainFilesOfOursWithOneLink) {
  box.WriteFile("/secret/shadow", "root-only secret\n");
  box.WriteFile("/tmp/QEV-5037.log", "package log\n");
  // SubPack1 is a symbolic link, SubPack2 a FIFO and SubPack3 a second hard link to the same
  // secret file; each must be skipped.
  ASSERT_EQ(::symlink(box.Path("/secret/shadow").c_str(), box.Path("/tmp/QEV-5037.SubPack1.log").c_str()), 0);
  ASSERT_EQ(::mkfifo(box.Path("/tmp/QEV-5037.SubPack2.log").c_str(), 0666), 0);
  ASSERT_EQ(::link(box.Path("/secret/shadow").c_str(), box.Path("/tmp/QEV-5037.SubPack3.log").c_str()), 0);
  // Five numbered answers are enough for both runs in this test, which upload two files each.
  Start(NumberedUploads(kLogUpload, 5) + Route("api", "/v1/product/logs/whitelist", "text = {\"code\":0}\n") +
        Route("api", "/v1/product/logs/report", "text = {\"code\":0}\n"));
  CLogReporter reporter("");
  EXPECT_TRUE(reporter.SendLogs(packageLog));
  std::vector<std::string> sent;
  for (const auto& u : Requests(kLogUpload)) {
    ASSERT_EQ(u.parts.size(), 1u);
    EXPECT_EQ(u.parts[0].content.find("secret"), std::string::npos) << u.parts[0].filename;
    sent.push_back(u.parts[0].filename);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"cvQEV.log", "QEV-5037.log"}));

  // A file of another user's, even a plain one, is theirs to have written.
  box.WriteFile("/tmp/QEV-5037.SubPack1.log.theirs", "theirs\n");
  ASSERT_EQ(::unlink(box.Path("/tmp/QEV-5037.SubPack1.log").c_str()), 0);
  ASSERT_EQ(::rename(box.Path("/tmp/QEV-5037.SubPack1.log.theirs").c_str(), box.Path("/tmp/QEV-5037.SubPack1.log").c_str()), 0);
  // SubPack1 is now a plain file with a single link, owned by uid 65534, so only the ownership
  // check can keep it out.
  ASSERT_EQ(::chown(box.Path("/tmp/QEV-5037.SubPack1.log").c_str(), 65534, 65534), 0);
  CLogReporter again("");
  EXPECT_TRUE(again.SendLogs(packageLog));
  size_t theirs = 0;
  for (const auto& u : Requests(kLogUpload)) theirs += u.parts.size() == 1 && u.parts[0].content == "theirs\n";
  EXPECT_EQ(theirs, 0u);
  // The reporter logs the refused path, a code and the owner's uid as its reason.
  EXPECT_NE(LogText().find("cannot read file=[" + box.Path("/tmp/QEV-5037.SubPack1.log") + "], code=[26]. reason=[owned by user 65534]"),
            std::string::npos)
      << LogText();
}

}  // namespace
