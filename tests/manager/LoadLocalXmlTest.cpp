/*
 * Tests QevMgr::LoadLocalXml, which reads the product document from a resource bundle and, once it
 * is accepted, fills the config folder, task file name, default install folder, registry channel
 * values and track record. Each test runs in a sandbox with a fresh log and reset singletons. Load
 * puts the given bytes into the bundle and calls the loader, and refusals are checked by their
 * exact log lines. Background work started by a load is waited for before the log is read or the
 * fixture goes away.
 */
#include <gtest/gtest.h>

#include "manager/InstallLocation.h"
#include "manager/QevMgr.h"
#include "platform/Registry.h"
#include "platform/ResourceBundle.h"
#include "platform/TextConv.h"
#include "reporting/TrackRecord.h"
#include "shell/simpleLog.h"
#include "support/Sandbox.h"
#include "system/SystemInfo.h"

namespace {

class LoadLocalXmlTest : public ::testing::Test {
 protected:
  qevtest::Sandbox box;
  plat::ResourceBundle bundle;

  // Resets the log and the singletons so that each case sees only its own log lines and no product
  // from an earlier load; the loops below call it again between cases.
  void SetUp() override {
    simpleLog::ResetForTesting();
    simpleLog::Create("cvQEV.log");
    QevMgr::Instance().ResetForTesting();
    TrackRecord::Instance().ResetForTesting();
  }
  void TearDown() override {
    // The load starts the series post: it must end before its log and sandbox go.
    QevMgr::Instance().WaitForBackgroundWork();
    // The loader is pointed at the fixture's own bundle, which dies with the fixture, so the
    // pointer is cleared here.
    plat::ResourceBundle::SetOwnForTesting(nullptr);
    simpleLog::ResetForTesting();
  }

  bool Load(const std::string& productXml, bool withResource = true) {
    // A fresh bundle on each call keeps an earlier document from lingering; with withResource
    // false the bundle stays empty, which gives the "find failed" refusal.
    bundle = plat::ResourceBundle();
    if (withResource) bundle.Add({"XML", 106, productXml});
    plat::ResourceBundle::SetOwnForTesting(&bundle);
    return QevMgr::Instance().LoadLocalXml();
  }
  std::string LogText() const { return box.ReadFile("/tmp/Corvane/QEV/cvQEV.log"); }
  // The expected text must end a line, so a message that is only the start of a longer line does
  // not count.
  bool Logged(const std::string& line) const { return LogText().find(line + "\n") != std::string::npos; }
};

// Each case pairs an input with its refusal line: no resource, empty bytes, an unclosed document,
// and a root that is not Product.
TEST_F(LoadLocalXmlTest, RefusedResources) {
  struct Case {
    bool present;
    std::string bytes;
    const char* line;
  } cases[] = {
      {false, "", "[ERROR] LoadLocalXml, find failed!"},
      {true, "", "[ERROR] LoadLocalXml, size error!"},
      {true, "<Product><ProductID>1</ProductID>", "[ERROR] LoadLocalXml err 3"},
      {true, "<Other/>", "[ERROR] LoadLocalXml, not find product."},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Load(c.bytes, c.present)) << c.line;
    EXPECT_TRUE(Logged(c.line)) << c.line << "\n" << LogText();
  }
}

// Brand, product ids and program names become folder and file names: one that could leave
// its folder refuses the document before any folder or file is made from it.
TEST_F(LoadLocalXmlTest, NamesThatCouldLeaveTheirFolderAreRefused) {
  const char* dep = "<Url_Down>http://d/1</Url_Down>";
  struct Case {
    std::string inner;
    const char* name;
  } cases[] = {
      {"<ProductBrand>../../etc</ProductBrand>", "../../etc"},
      {"<ProductBrand>..</ProductBrand>", ".."},
      {"<ProductBrand>.</ProductBrand>", "."},
      {"<ProductBrand>Cor/vane</ProductBrand>", "Cor/vane"},
      {"<ProductBrand>Cor\\vane</ProductBrand>", "Cor\\vane"},
      // an overlong '/' decodes to '?', but the ".." around it still counts
      {"<ProductBrand>\xC0\xAF..\xC0\xAF" "etc</ProductBrand>", "??..??etc"},
      {"<ProductID>../5037</ProductID>", "../5037"},
      {"<ProductExe>../../bin/sh</ProductExe>", "../../bin/sh"},
      {std::string("<Dependent><item><ProductID>1/2</ProductID>") + dep + "</item></Dependent>", "1/2"},
      {std::string("<Dependent><item><ProductID>7</ProductID><ProductExe>..</ProductExe>") + dep + "</item></Dependent>",
       ".."},
  };
  for (const Case& c : cases) {
    SetUp();
    // The first occurrence of an element counts: the case's own comes first.
    const std::string doc = "<Product>" + c.inner + "<ProductID>5037</ProductID></Product>";
    EXPECT_FALSE(Load(doc)) << c.inner;
    EXPECT_TRUE(Logged("[ERROR] LoadLocalXml err 3")) << c.inner;
    if (c.name) {
      EXPECT_TRUE(Logged(std::string("[ERROR] LoadLocalXml, name=[") + c.name + "] cannot be a file name."))
          << c.inner << "\n" << LogText();
    }
    // The name check runs before the task file name and config folder are set, so both stay empty
    // on refusal.
    EXPECT_EQ(QevMgr::Instance().m_runConfig.fileName, "") << c.inner;
    EXPECT_EQ(QevMgr::Instance().m_strConfigFolder, "") << c.inner;
  }
  // Dots inside a name and names with spaces stay usable.
  SetUp();
  // Positive control: a dot inside a name and a space in the brand are accepted.
  EXPECT_TRUE(Load("<Product><ProductID>5037</ProductID><ProductBrand>Corvane v.2</ProductBrand>"
                   "<ProductExe>lumen.bin</ProductExe></Product>"));
}

// A byte that is not UTF-8 is read as '?', as a missing glyph would be; the document stays
// usable (qev-pack refuses to pack such a document, so a maker finds it first).
TEST_F(LoadLocalXmlTest, BytesThatAreNotUtf8AreReadAsQuestionMarks) {
  ASSERT_TRUE(Load("<Product><ProductID>5037</ProductID><ProductName>Lu\xff\xfemen \xC0\xAF</ProductName></Product>"));
  EXPECT_EQ(QevMgr::Instance().m_product.ProductName, L"Lu??men ??");
}

TEST_F(LoadLocalXmlTest, FollowUpStepsFillFoldersRegistryAndTrackRecord) {
  ASSERT_TRUE(Load(R"(<?xml version="1.0" encoding="UTF-8"?>
<Product><ProductBrand>Corvane</ProductBrand><ProductID>5037</ProductID><AppID>lumen_web</AppID>
<Channel>web_a</Channel><SceneCode>scene9</SceneCode><ServerHost>http://p.example</ServerHost>
<Dependent><item><ProductID>10819</ProductID><Url_Down>http://d/1</Url_Down><ForceInstall>false</ForceInstall></item>
<item><ProductID>44</ProductID></item></Dependent></Product>)"));
  QevMgr& mgr = QevMgr::Instance();

  // One drive (the sandbox root, the system drive): packages go to the common documents folder.
  EXPECT_EQ(mgr.m_strConfigFolder, box.Path("/var/cache/Corvane/"));
  // The task file name is the config folder + "QEV_DOWNTASK_" + the product id + ".xml", so id
  // 5037 gives QEV_DOWNTASK_5037.xml.
  EXPECT_EQ(mgr.m_runConfig.fileName, box.Path("/var/cache/Corvane/QEV_DOWNTASK_5037.xml"));
  EXPECT_TRUE(Logged("[INFO] config folder=[" + mgr.m_strConfigFolder + "]."));
  // Every dependent item is logged by its pid, including 44, which has no download address.
  EXPECT_TRUE(Logged("[INFO] LoadLocalXml, dependent.item pid=[10819]."));
  EXPECT_TRUE(Logged("[INFO] LoadLocalXml, dependent.item pid=[44]."));

  // The channel is written in the 32-bit view of the machine hive under a value named after AppID,
  // and also as the default value because none existed before.
  EXPECT_EQ(plat::Registry::ReadString(plat::Hive::LocalMachine, plat::RegView::View32, L"Software\\Brenox\\", L"lumen_web"),
            std::optional<std::wstring>(L"web_a"));
  EXPECT_EQ(plat::Registry::ReadString(plat::Hive::LocalMachine, plat::RegView::View32, L"Software\\Brenox\\", L""),
            std::optional<std::wstring>(L"web_a"));

  TrackRecord& track = TrackRecord::Instance();
  EXPECT_EQ(track.PlatformHost(), L"http://p.example/");
  EXPECT_EQ(track.Get("product_id"), std::optional<std::string>("5037"));
  EXPECT_EQ(track.Get("channel"), std::optional<std::string>("web_a"));
  EXPECT_EQ(track.Get("defchannel"), std::optional<std::string>("web_a"));
  EXPECT_EQ(track.Get("scene_code"), std::optional<std::string>("scene9"));
  const std::string sign = track.Get("client_sign").value_or("");
  // The client sign is exactly 39 characters long.
  EXPECT_EQ(sign.size(), 39u);
  EXPECT_EQ(plat::Utf8ToWide(sign), GetClientSign(L"Corvane"));  // stored, so stable
  // Only 10819 is bound, because 44 has no Url_Down; its ForceInstall of false is stored as 0.
  const auto bound = track.BoundTasks();
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound.at(10819).forceInstall, 0);
}

// A default value that already exists is kept and reported as defchannel; with no AppID, the
// channel value is named after the ProductID 5037.
TEST_F(LoadLocalXmlTest, ChannelRecordKeepsAnExistingDefaultAndFallsBackToProductId) {
  ASSERT_TRUE(plat::Registry::WriteString(plat::Hive::LocalMachine, plat::RegView::View32, L"Software\\Brenox", L"",
                                          L"first_channel"));
  ASSERT_TRUE(Load("<Product><ProductID>5037</ProductID><Channel>second</Channel></Product>"));
  EXPECT_EQ(plat::Registry::ReadString(plat::Hive::LocalMachine, plat::RegView::View32, L"Software\\Brenox", L"5037"),
            std::optional<std::wstring>(L"second"));
  EXPECT_EQ(TrackRecord::Instance().Get("defchannel"), std::optional<std::string>("first_channel"));
}

// Creates /home inside the sandbox before the cases run.
TEST_F(LoadLocalXmlTest, DefaultInstallFolder) {
  box.WriteFile("/home/keep", "");
  const std::string programFiles = box.Path("/opt/");
  const std::string localAppData = GetUserLocalAppData();
  struct Case {
    std::string custom;
    std::string expected;
  } cases[] = {
      {"", programFiles},
      {"%localappdata%", localAppData},
      {"%LocalAppData%", localAppData},
      {box.Path("/home/Apps"), box.Path("/home/Apps/")},
      {"/elsewhere/not/a/drive/", programFiles},  // outside every drive of the sandbox
      {"relative/path", programFiles},
  };
  for (const Case& c : cases) {
    // Only the manager is reset, so the folder from the previous case cannot carry over.
    QevMgr::Instance().ResetForTesting();
    ASSERT_TRUE(Load("<Product><ProductID>1</ProductID><CustomInstallPath>" + c.custom +
                     "</CustomInstallPath></Product>"));
    EXPECT_EQ(QevMgr::Instance().m_strDefaultInstallFolder, c.expected) << c.custom;
  }
}

// The result is the part of the path in front of a folder named exactly as the brand, for example
// "/data/apps/Corvane" → "/data/apps/"; a longer folder name, a missing brand folder or an empty
// brand gives "".
TEST(InstallLocation, RootInFrontOfTheBrandFolder) {
  struct Case {
    const wchar_t *path, *brand, *expected;
  } cases[] = {
      {L"/opt/Corvane/Lumen/", L"Corvane", L"/opt/"},
      {L"/data/apps/Corvane", L"Corvane", L"/data/apps/"},
      {L"/opt/CorvaneX/Lumen/", L"Corvane", L""},
      {L"/opt/Lumen/", L"Corvane", L""},
      {L"/opt/Corvane/", L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(InstallRootFromInstalledPath(c.path, c.brand), c.expected) << c.path;
}

}  // namespace

namespace {

// The installed copy is described in the 64-bit view of the machine hive by its PID, InstallInfo
// and InstallPath values.
TEST_F(LoadLocalXmlTest, AnInstalledCopyGivesTheFolderInFrontOfItsBrand) {
  const std::wstring key = L"Software\\Corvane\\Lumen";
  ASSERT_TRUE(plat::Registry::WriteDword(plat::Hive::LocalMachine, plat::RegView::View64, key, L"PID", 5037));
  ASSERT_TRUE(plat::Registry::WriteString(plat::Hive::LocalMachine, plat::RegView::View64, key, L"InstallInfo", L"1"));
  ASSERT_TRUE(plat::Registry::WriteString(plat::Hive::LocalMachine, plat::RegView::View64, key, L"InstallPath",
                                          L"/data/apps/Corvane/Lumen/"));
  const std::string product = "<Product><ProductID>5037</ProductID><ProductBrand>Corvane</ProductBrand></Product>";
  ASSERT_TRUE(Load(product));
  // The start-up does not look: that may wait for the relation service. The preparation does.
  EXPECT_NE(QevMgr::Instance().m_strDefaultInstallFolder, "/data/apps/");
  QevMgr::Instance().BuildProductAndDepentTask();
  EXPECT_EQ(QevMgr::Instance().m_strDefaultInstallFolder, "/data/apps/");

  // Another product of the brand is not this one.
  QevMgr::Instance().ResetForTesting();
  ASSERT_TRUE(Load("<Product><ProductID>5038</ProductID><ProductBrand>Corvane</ProductBrand></Product>"));
  EXPECT_EQ(QevMgr::Instance().m_strDefaultInstallFolder, box.Path("/opt/"));
}

TEST_F(LoadLocalXmlTest, SeriesPostRunsBesideStartUp) {
  // The sandbox's endpoints lead nowhere: start-up goes on and the failure is only logged.
  ASSERT_TRUE(Load("<Product><ProductID>5037</ProductID><ProductBrand>Corvane</ProductBrand></Product>"));
  // Waiting first makes sure the background post has written its failure lines before the log is
  // read; both results are empty because nothing answers.
  QevMgr::Instance().WaitForBackgroundWork();
  EXPECT_TRUE(Logged("[ERROR] post info failed! result=[]."));
  EXPECT_TRUE(Logged("[ERROR] get token failed! result=[]."));
}

}  // namespace
