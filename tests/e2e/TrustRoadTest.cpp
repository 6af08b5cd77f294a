// What root runs is what the maker published: the packed sample installer, headless in a
// sandbox, against the simulator playing the maker's hosts and an attacker's. Each row is a
// whole run: where the runtime configuration comes from (verified https, https nobody vouches
// for, plain http, signed or not) and what package it names decide whether anything is
// fetched, installed and run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>

#include "engine/Md5.h"
#include "platform/TextConv.h"
#include "platform/Window.h"
#include "support/MakerSim.h"
#include "support/SampleInstall.h"
#include "support/Sandbox.h"
#include "support/SigningKey.h"
#include "system/InstalledProducts.h"
#include "ui/QevWndMessages.h"

namespace {

// Marker text written to /secret.txt. If these bytes turn up in any regular file under /var after
// a run, SecretCopied reports it and the last check of the test fails.
constexpr const char* kSecret = "SECRET-ROOT-ONLY-0f3c";

// One row of the table. Its fields decide how Scenario builds the simulator's routes, and they
// give the outcome the test expects. installs is checked twice: against the installed-products
// query and against the log's success line.
struct TrustCase {
  const char* name;
  // Used as the route's listeners value, and also to pick the base of the embedded Url_Down: "cdn"
  // uses sim.BaseUrl, and any other name uses sim.HttpsUrl.
  const char* configOn;  // listener of the configuration: cdn (http), secure (trusted), stranger
  // Scenario replaces ${box} with the sandbox root. Any other placeholder stays in the
  // configuration text exactly as written.
  std::string package;   // the configuration's download_url; "" keeps the embedded one
  bool md5;              // the configuration gives the package's MD5
  // Selects the key the test passes to Scenario. With "" an empty SigningKey is passed, whose
  // pemPath is empty, so no sign_key line is written.
  const char* signedWith;  // "maker", "other" or "" (no signature served)
  bool productKey;         // the product carries the maker's key
  bool installs;
  const char* logged;          // a line the run logs
  // Tested as *c.neverRequested, so an empty string skips the request check entirely.
  const char* neverRequested;  // a path nobody may ask for ("" for none)
};

// Lets gtest print a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

class TrustRoadTest : public ::testing::TestWithParam<TrustCase> {
 protected:
  qevtest::Sandbox box;
  qevtest::MakerSim sim;

  // Builds the simulator script. It defines three loopback listeners (plain, trusted TLS and
  // self-signed TLS) and serves the runtime configuration only on c.configOn. The package is
  // served under four paths, plus a redirecting one. Example: row
  // NoMd5AndThePackageOverTrustedHttps yields a version, two download_url elements and no md5
  // elements.
  std::string Scenario(const TrustCase& c, const std::string& package, const qevtest::SigningKey& key) {
    // The digest comes from the very file the routes serve, so a configuration carrying md5 always
    // matches the served package.
    const std::string md5 = ns_KDL::Md5OfFile(package);
    std::string url = c.package;
    url = std::regex_replace(url, std::regex("\\$\\{box\\}"), box.Root());
    std::string runtime = "<cvrp><downloader><runtime><version>1.2.3</version>";
    // download_url elements are added only when the row names an address, and both architectures
    // get the same value.
    if (!url.empty()) runtime += "<download_url>" + url + "</download_url><download_url_x64>" + url + "</download_url_x64>";
    if (c.md5) runtime += "<md5>" + md5 + "</md5><md5_64>" + md5 + "</md5_64>";
    runtime += "</runtime></downloader></cvrp>";
    return "[listener cdn]\naddress = 127.0.0.1\n"
           "[listener secure]\naddress = 127.0.0.2\ntls = trusted\n"
           "[listener stranger]\naddress = 127.0.0.3\ntls = self-signed\n"
           "[route GET /lumen/xml/lumen_web_web_default.xml]\nlisteners = " + std::string(c.configOn) + "\n" +
           (key.pemPath.empty() ? "" : "sign_key = " + key.pemPath + "\n") + "text = " + runtime + "\n" +
           "[route POST /sa]\ndecode = sensors\ntext = ok\n"
           "[route POST /rest/v2/downloader/track]\ntext = {\"code\":0}\n"
           "[route GET /pkg/moved.exe]\nstatus = 302\nheader = Location: file://" + box.Path("/secret.txt") + "\n"
           "[file /pkg/product.exe]\nsource = " + package + "\n"
           "[file /pkg/evil.exe]\nsource = " + package + "\n"
           "[file /lumen/lumen_setup_x86.bin]\nsource = " + package + "\n"
           "[file /lumen/lumen_setup_x64.bin]\nsource = " + package + "\n";
  }

  // Whether any file under the package folders holds the secret's bytes.
  bool SecretCopied() const {
    // With the error_code overload, a missing /var yields an end iterator instead of an exception,
    // and the function returns false.
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(box.Path("/var"), ec)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      // Each file is read whole, and a match anywhere in it counts, log files included.
      if (text.str().find(kSecret) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_P(TrustRoadTest, RunsOnlyWhatAnAuthenticatedSourceVouchesFor) {
  const TrustCase& c = GetParam();
  const std::string package = qevtest::PackSetupPackage(box);
  ASSERT_FALSE(package.empty());
  box.WriteFile("/secret.txt", kSecret);
  box.WriteFile("/keys/.keep", "");
  qevtest::SigningKey maker = qevtest::MakeSigningKey(box.Path("/keys/maker.pem"));
  qevtest::SigningKey other = qevtest::MakeSigningKey(box.Path("/keys/other.pem"));
  ASSERT_FALSE(maker.publicBase64.empty());
  ASSERT_FALSE(other.publicBase64.empty());
  const std::string signedWith = c.signedWith;
  const qevtest::SigningKey none;
  // Maps the row's signer name to a key; any value other than "maker" or "other" gives the empty
  // key.
  const qevtest::SigningKey& signer = signedWith == "maker" ? maker : signedWith == "other" ? other : none;
  ASSERT_TRUE(sim.Start(Scenario(c, package, signer))) << sim.Error();
  qevtest::PointAnalyticsAt(box, sim);

  // The product's embedded addresses point where the configuration is served (a channel build
  // fetches it beside its package).
  const std::string configOn = c.configOn;
  const std::string base = configOn == "cdn" ? sim.BaseUrl("cdn") : sim.HttpsUrl(configOn);
  std::map<std::string, std::string> fields;
  fields["Url_Down"] = base + "/lumen/lumen_setup_x86.bin";
  // Without RuntimeConfigKey the product carries no key. The signed rows all set productKey, so
  // their outcome rests on whether the signature matches the maker's key.
  if (c.productKey) fields["RuntimeConfigKey"] = maker.publicBase64;
  const std::string installer = qevtest::PackSampleInstaller(box, sim, "tests/skin", "", fields);
  ASSERT_FALSE(installer.empty());

  std::future<qevtest::RunResult> run;
  const plat::HWND hwnd = qevtest::StartInstaller(
      box, installer, qevtest::InstallerEnv(box, {{"QEV_HEADLESS", "1"}}, "* delay_ms=20\n5037 exe=lumen\n5037 version=1.2.3.9\n"),
      120000, run);
  ASSERT_NE(hwnd, 0u) << qevtest::InstallerLog(box);
  // A run that installs ends on its own. A failing run stays on the failure page, so the test
  // waits up to 90 s for the last-retry line and then posts the close request.
  if (!c.installs) {
    // The failure page waits for the user.
    EXPECT_TRUE(qevtest::WaitForInstallerLog(box, "[WARN] QevWnd OnFinished, last retry failed!", 90000))
        << qevtest::InstallerLog(box);
    plat::PostMessage(hwnd, qevwnd::WM_APP_EXIT);
  }
  const qevtest::RunResult result = run.get();
  // The expected exit code is 0 both for finished installs and for runs closed from the failure
  // page.
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string log = qevtest::InstallerLog(box);
  EXPECT_NE(log.find(c.logged), std::string::npos) << c.logged << "\n" << log;

  // Installation is judged from the product registry for brand Corvane and pid 5037, apart from
  // what the log says.
  const bool installed = !GetAllProductInstalledVersions(L"Corvane", 5037).empty();
  EXPECT_EQ(installed, c.installs) << log;
  EXPECT_EQ(log.find("[INFO] QevWnd Install success.") != std::string::npos, c.installs);
  if (!c.installs) {
    // A failing run must never reach the step that launches a setup program.
    EXPECT_EQ(log.find("QevMgr InstallTask pid"), std::string::npos) << "a setup program was run";
  }
  if (*c.neverRequested) {
    // Every request the simulator saw is compared by path; the full target is printed on a
    // mismatch.
    for (const auto& r : sim.Requests()) EXPECT_NE(r.path, c.neverRequested) << r.target;
  }
  EXPECT_FALSE(SecretCopied());
}

// Example: SignedAndVerifiedOverPlainHttp serves a maker-signed configuration over plain http to a
// product holding the maker's key, so it installs. SignedWithAnotherKeyLeavesTheEmbeddedValues
// differs only in its signer and package, and evil.exe must never be asked for.
const TrustCase kCases[] = {
    {"ConfigOverTrustedHttpsWithItsMd5", "secure", "${url:cdn}/pkg/product.exe", true, "", false, true,
     "[INFO] multi, check md5 ok", ""},
    {"ConfigFromAPeerTheSandboxDoesNotTrust", "stranger", "${url:cdn}/pkg/evil.exe", true, "", false, false,
     "peer not verified, url=[https://127.0.0.3:", "/pkg/evil.exe"},
    {"ConfigOverPlainHttpWithAnMd5AndNoKey", "cdn", "${url:cdn}/pkg/evil.exe", true, "", false, false,
     "[ERROR] QevMgr StartDownTask, no trusted digest for pid=[5037]", "/pkg/evil.exe"},
    {"NoMd5AndThePackageOverPlainHttp", "secure", "${url:cdn}/pkg/product.exe", false, "", false, false,
     "[ERROR] QevMgr StartDownTask, no trusted digest for pid=[5037]", "/pkg/product.exe"},
    {"NoMd5AndThePackageOverTrustedHttps", "secure", "${url:secure}/pkg/product.exe", false, "", false, true,
     "[INFO] multi, download success.", ""},
    {"SignedAndVerifiedOverPlainHttp", "cdn", "${url:cdn}/pkg/product.exe", true, "maker", true, true,
     "[INFO] LoadServerXml, signature verified.", ""},
    {"SignedWithAnotherKeyLeavesTheEmbeddedValues", "cdn", "${url:cdn}/pkg/evil.exe", true, "other", true, false,
     "[WARN] LoadServerXml, signature missing or wrong, the answer is not used.", "/pkg/evil.exe"},
    {"SignatureMissingLeavesTheEmbeddedValues", "cdn", "${url:cdn}/pkg/evil.exe", true, "", true, false,
     "[WARN] LoadServerXml, signature missing or wrong, the answer is not used.", "/pkg/evil.exe"},
    {"AFilePackageAddress", "secure", "file://${box}/secret.txt", true, "", false, false,
     "[ERROR] QevMgr StartDownTask, not an http or https address, url=[file://", ""},
    {"AnFtpPackageAddress", "secure", "ftp://127.0.0.1:21/pkg/product.exe", true, "", false, false,
     "[ERROR] QevMgr StartDownTask, not an http or https address, url=[ftp://", "/pkg/product.exe"},
    {"ARedirectToAFile", "secure", "${url:secure}/pkg/moved.exe", true, "", false, false,
     "[WARN] QevWnd OnFinished, last retry failed!", ""},
};

// Test names take each row's name, so names must be unique and valid gtest identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, TrustRoadTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TrustCase>& info) { return std::string(info.param.name); });

}  // namespace
