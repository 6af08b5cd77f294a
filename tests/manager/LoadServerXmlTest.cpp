/*
 * Tests QevMgr::LoadServerXml, which fetches the runtime configuration and bound dependents either
 * from the platform host or, for a channel build, from an XML file next to the packages. MakerSim
 * serves canned answers from listeners described in a short config text, and Serve fills in the
 * product fields the request is built from. The cvrp/downloader/runtime part goes into m_server.
 * Bind items replace the matching embedded dependents and are also recorded in m_bindItems and the
 * track record's bound tasks. Unusable answers, unsafe names and failed trust checks all leave the
 * embedded values in place while the call still returns true.
 */
#include <ctime>

#include "manager/ManagerFixture.h"
#include "platform/TextConv.h"
#include "support/MakerSim.h"
#include "support/SigningKey.h"
#include "shell/SelfVersion.h"
#include "system/ClientSign.h"

namespace qevtest {
namespace {

// The runtime has name twice so the first can be shown to win, and a BANNER placeholder that Serve
// fills in. Its bind list has an item with an address (44), one without (55), and one without an
// id.
const char* const kRuntime =
    "<cvrp><downloader><runtime><name>Lumen Pro</name><version>2.1.0</version><process_name>lumen</process_name>"
    "<install_url>https://w.test/thanks?back_url=x</install_url><download_url>http://cdn.test/x86.exe</download_url>"
    "<download_url_x64>http://cdn.test/x64.exe</download_url_x64><banner_url>BANNER</banner_url>"
    "<md5>m32</md5><history_md5_32>h32</history_md5_32><md5_64>m64</md5_64><history_md5_64></history_md5_64>"
    "<md5_arm64>ma</md5_arm64><filesize>1234</filesize><netfx_minver>4.8</netfx_minver>"
    "<Url_Jump>http://j.test/</Url_Jump><not_support_win32>1</not_support_win32><name>second name</name>"
    "</runtime><bind>"
    "<item><ProductID>44</ProductID><ProductName>Tool2</ProductName><Url_Downx64>http://cdn.test/t.exe</Url_Downx64>"
    "<ForceInstall>false</ForceInstall><md5>a</md5><history_md5_32>b</history_md5_32><md5_64>c</md5_64></item>"
    "<item><ProductID>55</ProductID></item>"
    "<item><ProductName>no id</ProductName><Url_Down>http://cdn.test/n.exe</Url_Down></item>"
    "</bind></downloader></cvrp>";

class LoadServerXmlTest : public ManagerTest {
 protected:
  MakerSim sim;

  // Serves body at path on listener "web"; the product points its platform host there.
  void Serve(const std::string& path, const std::string& body, const std::string& banner = "http://b.test/x.png") {
    std::string text = body;
    // Only the first placeholder is replaced; 6 is the length of "BANNER".
    const size_t at = text.find("BANNER");
    if (at != std::string::npos) text.replace(at, 6, banner);
    ASSERT_TRUE(sim.Start("[listener web]\naddress = 127.0.0.1\n[route GET " + path + "]\ntext = " + text + "\n"))
        << sim.Error();
    QevMgr& m = Mgr();
    // The host ends in "/" so that the request path can be appended to it.
    m.m_product.ServerHost = plat::Utf8ToWide(sim.BaseUrl("web") + "/");
    m.m_product.ProductID = L"5037";
    m.m_product.ProductBrand = L"Corvane";
    m.m_product.SceneCode = L"sc1";
    m.m_product.PrivacyPost = L"0";
    // The embedded dependents are 44, which the answer replaces, and 60, which no bind item
    // touches.
    DependentItem first, embedded;
    first.ProductID = L"44";
    first.ProductName = L"Tool";
    first.Url_Down = L"http://cdn.test/old.exe";
    embedded.ProductID = L"60";
    embedded.Url_Down = L"http://cdn.test/60.exe";
    m.m_product.Dependents = {first, embedded};
  }
};

TEST_F(LoadServerXmlTest, PlatformAnswerFillsTheServerConfigurationAndReplacesBoundDependents) {
  Serve("/rest/v2/downloader/runtime/", kRuntime);
  // The time is taken before the call, so the _t stamp added to the banner can be no earlier than
  // it.
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  EXPECT_TRUE(Mgr().LoadServerXml());

  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Expected query order: the percent-encoded client sign, product_id, qev version, scene_code,
  // then platform, where arm64 is checked before 64-bit and x86 is the fallback.
  const std::string sign = plat::PercentEncode(plat::WideToUtf8(GetClientSign(L"Corvane")));
  const std::string platform = Mgr().m_bIsArm64 ? "win_arm64" : (Mgr().m_bIs64BitSystem ? "win_x64" : "win_x86");
  EXPECT_EQ(requests[0].query, "client_sign=" + sign + "&product_id=5037&qev=" +
                                   plat::WideToUtf8(GetSelfVersion(false)) + "&scene_code=sc1&platform=" + platform);

  const ServerConfig& s = Mgr().m_server;
  EXPECT_EQ(s.name, L"Lumen Pro");  // the first occurrence counts
  EXPECT_EQ(s.version, L"2.1.0");
  EXPECT_EQ(s.download_url_x64, L"http://cdn.test/x64.exe");
  EXPECT_EQ(s.filesize, L"1234");
  EXPECT_EQ(s.netfx_minver, L"4.8");
  EXPECT_EQ(s.Url_Jump, L"http://j.test/");
  EXPECT_EQ(s.not_support_win32, L"1");
  EXPECT_TRUE(s.oiap_url.empty());
  const std::wstring banner = s.banner_url;
  // The banner address gains "?_t=<seconds>"; an address that already has a query gets "&_t="
  // instead, as the channel test shows.
  ASSERT_EQ(banner.rfind(L"http://b.test/x.png?_t=", 0), 0u) << plat::WideToUtf8(banner);
  EXPECT_GE(std::stoll(banner.substr(banner.find(L"_t=") + 3)), before);

  // 44 replaced and moved to the end; 55 (no address) and the item without id change nothing.
  const auto& deps = Mgr().m_product.Dependents;
  ASSERT_EQ(deps.size(), 2u);
  EXPECT_EQ(deps[0].ProductID, L"60");
  EXPECT_EQ(deps[1].ProductID, L"44");
  EXPECT_EQ(deps[1].ProductName, L"Tool2");
  EXPECT_TRUE(deps[1].Url_Down.empty());
  EXPECT_EQ(Mgr().m_bindItems.at(L"44").md5_64, L"c");
  // Every bind item is logged, the one without an id as an empty pid.
  for (const char* pid : {"44", "55", ""}) {
    EXPECT_TRUE(Logged(std::string("[INFO] LoadServerXml bind.item pid=[") + pid + "].")) << pid;
  }
  EXPECT_TRUE(Logged("[INFO] LoadServerXml downloader.runtime."));
  const auto bound = TrackRecord::Instance().BoundTasks();
  EXPECT_EQ(bound.at(44).forceInstall, 0);
  // md5List joins md5, history_md5_32 and md5_64 in that order: "a,b,c".
  EXPECT_EQ(bound.at(44).md5List, "a,b,c");
  EXPECT_EQ(bound.count(55), 0u);

  TrackRecord& track = TrackRecord::Instance();
  // Joins the runtime's md5, history_md5_32, md5_64 and md5_arm64; history_md5_64 is empty here
  // and adds nothing.
  EXPECT_EQ(track.Get("serverxmlmd5"), std::optional<std::string>("m32,h32,m64,ma"));
  EXPECT_EQ(track.Get("xmlprodcutver"), std::optional<std::string>("2.1.0"));
}

TEST_F(LoadServerXmlTest, PrivacyModeSendsAnEmptyClientSign) {
  Serve("/rest/v2/downloader/runtime/", kRuntime);
  // In privacy mode client_sign is still sent first, but with an empty value.
  Mgr().m_product.PrivacyPost = L"1";
  Mgr().LoadServerXml();
  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query.rfind("client_sign=&product_id=5037&", 0), 0u) << requests[0].query;
}

TEST_F(LoadServerXmlTest, ChannelBuildReadsTheXmlBesideThePackages) {
  // The served banner already has a query, so the time stamp must be added with "&".
  Serve("/pkg/xml/lumen_web_a.xml", kRuntime, "http://b.test/x.png?v=2");
  Mgr().m_product.AppID = L"lumen";
  Mgr().m_product.Channel = L"web_a";
  // For a channel build the request goes to the folder of Url_Down + "xml/" + AppID + "_" +
  // Channel + ".xml": ".../pkg/setup.exe" becomes "/pkg/xml/lumen_web_a.xml".
  Mgr().m_product.Url_Down = plat::Utf8ToWide(sim.BaseUrl("web") + "/pkg/setup.exe");
  Mgr().LoadServerXml();
  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/pkg/xml/lumen_web_a.xml");
  EXPECT_EQ(Mgr().m_server.version, L"2.1.0");
  EXPECT_EQ(Mgr().m_server.banner_url.rfind(L"http://b.test/x.png?v=2&_t=", 0), 0u);
}

TEST_F(LoadServerXmlTest, UnusableAnswersLeaveTheEmbeddedValues) {
  struct Case {
    const char* name;
    std::string body;
    // In the table, L"x" stands for an empty host; an empty entry keeps the simulator's host.
    std::wstring serverHost;  // empty: the simulator's
  } cases[] = {
      {"not XML", "this is not xml", L""},
      {"no cvrp", "<other><downloader><runtime><version>9</version></runtime></downloader></other>", L""},
      {"no downloader", "<cvrp><runtime><version>9</version></runtime></cvrp>", L""},
      {"half a document", "<cvrp><downloader><runtime><version>9</version>", L""},
      {"not an HTTP address", kRuntime, L"ftp://127.0.0.1/"},
      {"empty address", kRuntime, L"x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mgr().ResetForTesting();
    Serve("/rest/v2/downloader/runtime/", c.body);
    if (!c.serverHost.empty()) Mgr().m_product.ServerHost = c.serverHost == L"x" ? L"" : c.serverHost;
    // Every case still returns true; only the values taken from the answer stay unset.
    EXPECT_TRUE(Mgr().LoadServerXml());
    EXPECT_TRUE(Mgr().m_server.version.empty());
    EXPECT_TRUE(Mgr().m_server.banner_url.empty());
    ASSERT_EQ(Mgr().m_product.Dependents.size(), 2u);
    EXPECT_EQ(Mgr().m_product.Dependents[0].ProductID, L"44");
    // With a host that is not HTTP, or an empty host, no request is sent at all.
    if (!c.serverHost.empty()) {
      EXPECT_TRUE(sim.Requests().empty());
    }
  }
}

// The id names the setup log and the executable is joined to the install folder: an item
// whose id or executable could leave a folder is not taken, the embedded dependent stays.
TEST_F(LoadServerXmlTest, BindItemsWithUnsafeNamesAreNotTaken) {
  struct Case {
    const char* id;
    const char* exe;
  } cases[] = {{"../44", "tool"}, {"44", "../../bin/sh"}, {"44", "bin&#92;tool"}, {"44", "."}, {"..", ""}, {"4/4", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.exe);
    Mgr().ResetForTesting();
    // The track record is reset too, because its bound tasks are checked to be empty.
    TrackRecord::Instance().ResetForTesting();
    Serve("/rest/v2/downloader/runtime/",
          std::string("<cvrp><downloader><bind><item><ProductID>") + c.id + "</ProductID><ProductExe>" + c.exe +
              "</ProductExe><Url_Down>http://cdn.test/t.exe</Url_Down></item></bind></downloader></cvrp>");
    EXPECT_TRUE(Mgr().LoadServerXml());
    const auto& deps = Mgr().m_product.Dependents;
    ASSERT_EQ(deps.size(), 2u);
    EXPECT_EQ(deps[0].ProductID, L"44");
    EXPECT_EQ(deps[0].ProductName, L"Tool");
    EXPECT_TRUE(Mgr().m_bindItems.empty());
    EXPECT_TRUE(TrackRecord::Instance().BoundTasks().empty());
  }
  // The same item with safe names is taken.
  Mgr().ResetForTesting();
  Serve("/rest/v2/downloader/runtime/",
        "<cvrp><downloader><bind><item><ProductID>44</ProductID><ProductExe>tool</ProductExe>"
        "<Url_Down>http://cdn.test/t.exe</Url_Down></item></bind></downloader></cvrp>");
  Mgr().LoadServerXml();
  // The accepted item replaces 44 and is appended at the back with the answer's address.
  EXPECT_EQ(Mgr().m_product.Dependents.back().Url_Down, L"http://cdn.test/t.exe");
}

// Whose word the answer is: over verified https, or signed with the product's key. A key in
// the product makes the signature a must, over https too; a wrong or missing one leaves the
// embedded values, as an unreachable service does.
TEST_F(LoadServerXmlTest, AnswersAreUsedAndTrustedByTheirChannelOrSignature) {
  // Creates the keys folder that the two PEM files are written into.
  box.WriteFile("/keys/.keep", "");
  const SigningKey maker = MakeSigningKey(box.Path("/keys/maker.pem"));
  const SigningKey other = MakeSigningKey(box.Path("/keys/other.pem"));
  ASSERT_FALSE(maker.publicBase64.empty());
  ASSERT_FALSE(other.publicBase64.empty());
  const std::wstring makerKey = plat::Utf8ToWide(maker.publicBase64);
  const struct {
    const char* name;
    const char* listener;
    bool productKey;
    const SigningKey* signedWith;  // null: no signature is served
    bool used;
    bool authentic;
  } cases[] = {
      {"https, no key", "secure", false, nullptr, true, true},
      {"http, no key", "web", false, nullptr, true, false},
      {"https the sandbox does not trust", "stranger", false, nullptr, false, false},
      {"http, signed with the product's key", "web", true, &maker, true, true},
      {"https, signed with the product's key", "secure", true, &maker, true, true},
      {"http, signed with another key", "web", true, &other, false, false},
      {"http, no signature", "web", true, nullptr, false, false},
      {"https, no signature", "secure", true, nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mgr().ResetForTesting();
    // The log is recreated for each case so the signature line checked below belongs to this case.
    simpleLog::ResetForTesting();
    simpleLog::Create("cvQEV.log");
    const std::string sign = c.signedWith ? "sign_key = " + c.signedWith->pemPath + "\n" : "";
    // Three listeners: plain http, TLS with a trusted certificate, and TLS with a self-signed one.
    // A sign_key line makes the route serve a signature as well.
    ASSERT_TRUE(sim.Start("[listener web]\naddress = 127.0.0.1\n[listener secure]\naddress = 127.0.0.2\ntls = trusted\n"
                          "[listener stranger]\naddress = 127.0.0.3\ntls = self-signed\n"
                          "[route GET /rest/v2/downloader/runtime/]\n" + sign + "text = " + kRuntime + "\n"))
        << sim.Error();
    ASSERT_TRUE(sim.TrustIn(box.Root()));
    QevMgr& m = Mgr();
    const std::string base = std::string(c.listener) == "web" ? sim.BaseUrl("web") : sim.HttpsUrl(c.listener);
    m.m_product.ServerHost = plat::Utf8ToWide(base + "/");
    m.m_product.ProductID = L"5037";
    // Privacy mode keeps the client sign out of the query.
    m.m_product.PrivacyPost = L"1";
    if (c.productKey) m.m_product.RuntimeConfigKey = makerKey;
    EXPECT_TRUE(m.LoadServerXml());
    EXPECT_EQ(m.m_server.version, c.used ? L"2.1.0" : L"");
    EXPECT_EQ(m.m_bindItems.count(L"44"), c.used ? 1u : 0u);
    // An answer counts as authentic only over verified https or with a valid signature; plain http
    // without a key is used but not authentic.
    EXPECT_EQ(m.m_bServerAuthentic, c.authentic);
    const auto requests = sim.Requests();
    if (c.productKey) {
      // The signature is asked for beside the answer, at its path + ".sig" with the same query.
      ASSERT_EQ(requests.size(), 2u);
      // The order of the two requests is not fixed, so each is picked out by its ".sig" ending.
      const auto& sig = requests[0].path.ends_with(".sig") ? requests[0] : requests[1];
      const auto& answer = requests[0].path.ends_with(".sig") ? requests[1] : requests[0];
      EXPECT_EQ(sig.path, "/rest/v2/downloader/runtime/.sig");
      EXPECT_EQ(sig.query, answer.query);
      const std::string log = box.ReadFile("/tmp/Corvane/QEV/cvQEV.log");
      EXPECT_NE(log.find(c.used ? "[INFO] LoadServerXml, signature verified."
                                : "[WARN] LoadServerXml, signature missing or wrong, the answer is not used."),
                std::string::npos)
          << log;
    } else {
      // The self-signed listener is not trusted, so no request reaches its route.
      EXPECT_EQ(requests.size(), std::string(c.listener) == "stranger" ? 0u : 1u);
    }
  }
}

}  // namespace
}  // namespace qevtest
