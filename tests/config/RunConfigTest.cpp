/*
 * Checks that RunConfig reads and writes its XML run file inside a sandbox folder. The tests cover
 * how the Status text turns into resumed, which values a read restores or leaves alone, and the
 * exact text a write produces. They also check that fork runs never touch the file, that two
 * threads writing at once never leave a partial file, and that values root cannot trust are
 * refused.
 */
#include "config/RunConfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/TextConv.h"
#include "support/Sandbox.h"

namespace {

std::string Doc(const std::string& children) {
  // The declaration line ends in a bare "\n" and the lines of config end in "\r\n", the same form
  // Write produces in WriteFormAndRoundTrip.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\r\n" + children + "</config>\r\n";
}

TEST(RunConfig, ResumedByDecimalStatus) {
  qevtest::Sandbox box;
  struct Case {
    const char* status;
    bool resumed;
  } cases[] = {{"1", true}, {"01", true}, {"1 ", true}, {" 1", true}, {"yes", false}, {"", false}, {"2", false}};
  for (const Case& c : cases) {
    box.WriteFile("/cfg/run.xml", Doc(std::string("<Status>") + c.status + "</Status>\r\n"));
    RunConfig rc;
    rc.fileName = box.Path("/cfg/run.xml");
    rc.Read();
    EXPECT_EQ(rc.resumed, c.resumed) << "[" << c.status << "]";
  }
}

TEST(RunConfig, ReadRestoresValuesAndSlashesInstallPath) {
  qevtest::Sandbox box;
  box.WriteFile("/cfg/run.xml", Doc("<Status>1</Status>\r\n<SelectLang>Deutsch</SelectLang>\r\n"
                                    "<InstallPath>/opt/Apps</InstallPath>\r\n<TmpPackagePath>" + box.Path("/cfg/x.bin.~P2S") +
                                    "</TmpPackagePath>\r\n"));
  RunConfig rc;
  rc.fileName = box.Path("/cfg/run.xml");
  rc.JoinExp = L"kept";
  rc.Read();
  EXPECT_EQ(rc.SelectLang, L"Deutsch");
  // The trailing slash is added by Read. The partial package path is accepted because it lies
  // beside the run file and has the partial suffix.
  EXPECT_EQ(rc.InstallPath, L"/opt/Apps/");
  EXPECT_EQ(rc.TmpPackagePath, plat::Utf8ToWide(box.Path("/cfg/x.bin.~P2S")));
  // JoinExp has no child in the file, so the value set before Read survives.
  EXPECT_EQ(rc.JoinExp, L"kept");  // missing child: unchanged
}

TEST(RunConfig, UnreadableFilesChangeNothing) {
  qevtest::Sandbox box;
  // The three inputs are an empty file, a config with an unclosed element, and a file whose root
  // is not config. None of them sets resumed or replaces a preset value.
  for (const std::string& bytes : {std::string(), std::string("<config><Status>1</config>"), std::string("<other><Status>1</Status></other>")}) {
    box.WriteFile("/cfg/run.xml", bytes);
    RunConfig rc;
    rc.fileName = box.Path("/cfg/run.xml");
    rc.SelectLang = L"English";
    rc.Read();
    EXPECT_FALSE(rc.resumed);
    EXPECT_EQ(rc.SelectLang, L"English");
  }
  RunConfig none;
  none.Read();  // no file name: nothing happens
  EXPECT_FALSE(none.resumed);
}

TEST(RunConfig, WriteFormAndRoundTrip) {
  qevtest::Sandbox box;
  RunConfig rc;
  rc.fileName = box.Path("/cfg/QEV_DOWNTASK_5037.xml");
  // The folder is made before Write. The expected text shows the fixed order of elements, empty
  // values written as self-closing tags, and & escaped in the install path.
  std::filesystem::create_directories(box.Path("/cfg"));
  rc.Status = L"1";
  rc.SelectLang = L"中文简体";
  rc.InstallPath = L"/opt/A&B/";
  rc.Write(false);
  EXPECT_EQ(box.ReadFile("/cfg/QEV_DOWNTASK_5037.xml"),
            Doc("<Status>1</Status>\r\n<JoinExp/>\r\n<SelectLang>中文简体</SelectLang>\r\n"
                "<InstallPath>/opt/A&amp;B/</InstallPath>\r\n<AgreeExtInstall/>\r\n<TmpPackagePath/>\r\n"));
  RunConfig back;
  back.fileName = rc.fileName;
  back.Read();
  // Reading back gives resumed from Status 1 and returns the unescaped & in the install path.
  EXPECT_TRUE(back.resumed);
  EXPECT_EQ(back.SelectLang, L"中文简体");
  EXPECT_EQ(back.InstallPath, L"/opt/A&B/");
}

TEST(RunConfig, ForkRunNeverTouchesTheFile) {
  qevtest::Sandbox box;
  box.WriteFile("/cfg/run.xml", Doc("<Status>1</Status>\r\n"));
  const std::string before = box.ReadFile("/cfg/run.xml");
  RunConfig rc;
  rc.fileName = box.Path("/cfg/run.xml");
  rc.Read();
  rc.SelectLang = L"Deutsch";
  rc.Write(true);
  rc.Delete(true);
  // The read set Status 1, yet after the fork-run Write and Delete resumed reads false, and the
  // file keeps its exact bytes. Only Delete(false) removes the file.
  EXPECT_FALSE(rc.resumed);
  EXPECT_EQ(box.ReadFile("/cfg/run.xml"), before);
  rc.Delete(false);
  EXPECT_FALSE(std::filesystem::exists(box.Path("/cfg/run.xml")));
}

TEST(RunConfig, TwoWritersAlwaysLeaveOneCompleteSetOfValues) {
  qevtest::Sandbox box;
  // Writing a file makes the /cfg folder exist, since run.xml is never written by the sandbox
  // here.
  box.WriteFile("/cfg/keep", "");
  RunConfig rc;
  rc.fileName = box.Path("/cfg/run.xml");
  // One side stands for the product's download thread, the other for the window's.
  const std::wstring folder = plat::Utf8ToWide(box.Path("/cfg/"));
  std::thread partial([&rc, &folder] {
    // SetAndWrite changes one field and writes at once, while the other thread calls Set twice and
    // then Write. Each step runs on the same RunConfig from its own thread.
    for (int i = 0; i < 200; ++i) rc.SetAndWrite(&RunConfig::TmpPackagePath, folder + std::to_wstring(i) + L".~P2S", false);
  });
  std::thread window([&rc] {
    for (int i = 0; i < 200; ++i) {
      rc.Set(&RunConfig::Status, L"1");
      rc.Set(&RunConfig::AgreeExtInstall, std::to_wstring(i));
      rc.Write(false);
    }
  });
  // The main thread reads while both writers run. Any non-empty read must hold the closing tag,
  // which shows no reader ever sees a file cut off partway.
  for (int i = 0; i < 100; ++i) {
    const std::string text = box.ReadFile("/cfg/run.xml");
    if (!text.empty()) {
      EXPECT_NE(text.find("</config>"), std::string::npos) << text;
    }
  }
  partial.join();
  window.join();
  RunConfig back;
  back.fileName = rc.fileName;
  back.Read();
  EXPECT_TRUE(back.resumed);
  // After both joins the file holds the last value each thread set, 199 from each loop, so neither
  // thread's write wiped out the other's field.
  EXPECT_EQ(back.TmpPackagePath, folder + L"199.~P2S");
  EXPECT_EQ(back.AgreeExtInstall, L"199");
}

// Root reads the file back: an install folder that would add switches to the setup's command
// line or climb out, and a partial package anywhere but beside the file, are refused and leave
// the values as they were.
TEST(RunConfig, ValuesThatRootCannotTrustAreRefused) {
  qevtest::Sandbox box;
  const std::string beside = box.Path("/cfg/x.bin.~P2S");
  const struct {
    const char* name;
    std::string installPath;
    std::string partial;
    bool installKept;
    bool partialKept;
  } cases[] = {
      {"sound", "/opt/Apps", beside, true, true},
      {"a quote in the folder", "/opt/A\" /VERYSILENT /DIR=\"/tmp", beside, false, true},
      {"a relative folder", "opt/Apps", beside, false, true},
      {"a climbing folder", "/opt/../etc", beside, false, true},
      {"a control character", "/opt/A\tB", beside, false, true},
      {"a partial elsewhere", "/opt/Apps", "/etc/shadow.~P2S", true, false},
      {"a partial of another name", "/opt/Apps", box.Path("/cfg/x.bin"), true, false},
      {"a partial in a subfolder", "/opt/Apps", box.Path("/cfg/sub/x.~P2S"), true, false},
      {"a partial that climbs", "/opt/Apps", box.Path("/cfg/../x.~P2S"), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    box.WriteFile("/cfg/run.xml", Doc("<Status>1</Status><InstallPath>" + c.installPath + "</InstallPath><TmpPackagePath>" +
                                      c.partial + "</TmpPackagePath>"));
    RunConfig rc;
    rc.fileName = box.Path("/cfg/run.xml");
    rc.InstallPath = L"/before/";
    rc.TmpPackagePath = L"before";
    rc.Read();
    // A kept value has replaced the preset, which is why it differs from it: "/opt/Apps" is read
    // back as "/opt/Apps/", not "/before/". A refused value leaves the preset exactly as it was.
    EXPECT_EQ(rc.InstallPath == L"/before/", !c.installKept) << plat::WideToUtf8(rc.InstallPath);
    EXPECT_EQ(rc.TmpPackagePath == L"before", !c.partialKept) << plat::WideToUtf8(rc.TmpPackagePath);
  }
}

}  // namespace
