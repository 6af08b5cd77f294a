// The run's analytics set-up against a simulated collector: the product super properties
// from the configuration, "downloader_startup" once per process, a second call that only
// renews the super properties.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/LangTable.h"
#include "engine/CJsonObject.h"
#include "manager/QevMgr.h"
#include "platform/TextConv.h"
#include "reporting/AnalyticsReporter.h"
#include "services/ServiceEndpoints.h"
#include "shell/SelfVersion.h"
#include "shell/simpleLog.h"
#include "support/MakerSim.h"
#include "support/Sandbox.h"
#include "support/WaitUntil.h"

namespace {

class InitAnalyticsTest : public ::testing::Test {
 protected:
  qevtest::Sandbox box;
  qevtest::MakerSim sim;
  QevMgr& mgr = QevMgr::Instance();

  void SetUp() override {
    simpleLog::ResetForTesting();
    simpleLog::Create("analytics.log");
    AnalyticsReporter::Instance().ResetForTesting();
    mgr.ResetForTesting();
    ASSERT_TRUE(sim.Start("[listener sa]\naddress = 127.0.0.1\n[listener sa2]\naddress = 127.0.0.2\n"
                          "[route POST /sa]\nlisteners = sa\nquery = project=UA_Qev_Web\ndecode = sensors\n"
                          "text = ok\n"))
        << sim.Error();
    ServiceEndpoints e = GetServiceEndpoints();
    e.analytics = sim.BaseUrl("sa");
    e.analyticsFallback = sim.BaseUrl("sa2");
    SetServiceEndpointsForTesting(e);
  }
  void TearDown() override {
    AnalyticsReporter::Instance().ResetForTesting();
    mgr.ResetForTesting();
    ResetServiceEndpoints();
    simpleLog::ResetForTesting();
  }
  std::vector<neb::CJsonObject> Delivered() const {
    std::vector<neb::CJsonObject> out;
    for (const auto& r : sim.Requests()) {
      for (const auto& e : r.events) {
        out.emplace_back();
        EXPECT_TRUE(out.back().Parse(e)) << e;
      }
    }
    return out;
  }
};

TEST_F(InitAnalyticsTest, ProductPropertiesAndOneStartupEvent) {
  mgr.m_product.ProductID = L"5037";
  mgr.m_product.ProductName = L"Corvane Lumen";
  mgr.m_product.ProductBrand = L"Corvane";
  mgr.m_product.Channel = L"web";
  mgr.m_product.SceneCode = L"sc1";
  mgr.m_product.DownloadFirstUrl = L"https://cdn.example/lumen.bin";
  mgr.m_product.PrivacyPost = L"0";
  mgr.m_ullPackageSize = 5000000000ULL;

  mgr.InitAnalytics("UA_Qev_Web", "UA-Qev-Web");
  ASSERT_TRUE(qevtest::WaitUntil([&] { return Delivered().size() == 1; }));
  auto first = Delivered()[0];
  EXPECT_EQ(first("event"), "downloader_startup");
  auto p = first["properties"];
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"tid", "UA-Qev-Web"},       {"scene_code", "sc1"},     {"downloader_lang", "CHS"},
      {"downloader_url", "https://cdn.example/lumen.bin"},      {"package_size", "5000000000"},
      {"auto_install", "0"},       {"pid", "5037"},           {"psource", "web"},
      {"pbrand", "Corvane"},       {"plang", "ENG"},          {"pname", "Corvane Lumen"},
      {"pver", ""},                {"clipboard_param", ""}};
  for (const auto& [key, value] : expected) EXPECT_EQ(p(key), value) << key;
  EXPECT_EQ(p("track_id"), first("distinct_id"));
  EXPECT_EQ(p("track_id").size(), 39u);
  EXPECT_EQ(p("downloader_ver"), plat::WideToUtf8(GetSelfVersion(true)));

  // The user picks another language: the super properties are renewed, no second start-up.
  LangTable lang;
  mgr.m_wstrServerProductName = L"Lumen Pro";
  mgr.InitAnalytics("UA_Qev_Web", "UA-Qev-Web", &lang);
  AnalyticsReporter::Instance().ReportEvent("language_changed");
  ASSERT_TRUE(qevtest::WaitUntil([&] { return Delivered().size() == 2; }));
  auto second = Delivered()[1];
  EXPECT_EQ(second("event"), "language_changed");
  EXPECT_EQ(second["properties"]("pname"), "Lumen Pro");
  EXPECT_EQ(second["properties"]("auto_install"), "0");

  const std::string log = box.ReadFile("/tmp/Corvane/QEV/analytics.log");
  const std::string line = "[INFO] report EVENT_STARTUP after all super properties set.";
  ASSERT_NE(log.find(line), std::string::npos);
  EXPECT_EQ(log.find(line), log.rfind(line));
}

}  // namespace
