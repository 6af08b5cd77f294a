// The checks before the download starts, on a sandbox of drives: a small one, a read-only
// one, a roomy one, system and programs folders, a folder behind a link, a running copy of
// the product and an installed version in the registry store.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "QevWndDialogFixture.h"
#include "support/SleepingCopy.h"
#include "manager/DiskSpace.h"
#include "platform/Drives.h"
#include "platform/FolderAccess.h"
#include "platform/Process.h"
#include "platform/ProcessList.h"
#include "platform/Registry.h"
#include "support/PrivateMount.h"
#include "ui/InstallCheckPolicy.h"
#include "ui/LangFormat.h"
#include "ui/QevWndMessages.h"
#include "system/RunningProcesses.h"
#include "ui/toolkit/UiInvoker.h"

namespace {

using plat::Hive;
using plat::Registry;
using plat::RegView;

TEST(InstallCheckPolicyTest, VersionsCompareByTheirFirstThreeNumbers) {
  struct Case {
    const wchar_t *offered, *installed;
    int cmp;
  } cases[] = {
      {L"5.2.1.200", L"5.2.1.100", 0}, {L"5.2.1", L"5.2.0", 1},   {L"5.2.1", L"5.10.0", -1},
      {L"5.2.1.0", L"", 1},            {L"6", L"5.9.9.9", 1},     {L"5.2.1", L"5.2.1.999", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(qevwnd::CompareOfferedToInstalled(c.offered, c.installed), c.cmp) << c.offered;
}

TEST(InstallCheckPolicyTest, AdminRuleAndDesktopUserRights) {
  EXPECT_TRUE(qevwnd::AdminFoldersRefused(L"0", L"1"));
  EXPECT_FALSE(qevwnd::AdminFoldersRefused(L"1", L"0"));
  EXPECT_TRUE(qevwnd::AdminFoldersRefused(L"", L"0"));
  EXPECT_FALSE(qevwnd::AdminFoldersRefused(L"", L""));
  struct Case {
    mode_t mode;
    uid_t owner;
    gid_t group;
    uid_t uid;
    bool writes;
  } cases[] = {
      {0755, 0, 0, 1000, false},    {0777, 0, 0, 1000, true},       {0755, 1000, 1000, 1000, true},
      {0555, 1000, 1000, 1000, false}, {0775, 0, 50, 1000, true},   {0775, 0, 51, 1000, false},
      {0753, 0, 50, 1000, false},   {0700, 5, 5, 0, true},          {0533, 1000, 0, 1000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::ModeLetsUserWrite(c.mode, c.owner, c.group, c.uid, {1000, 50}), c.writes)
        << std::oct << c.mode << std::dec << " owner " << c.owner << " group " << c.group << " uid " << c.uid;
  }
}

class InstallChecksTest : public uitest::QevWndDialogTest {
 protected:
  static constexpr uint64_t kPackage = 1000;

  void SetUp() override {
    QevWndDialogTest::SetUp();
    for (const char* d : {"/mnt/small/apps/", "/mnt/big/apps/", "/mnt/big/other/", "/opt/", "/usr/share/", "/bin/"}) {
      ASSERT_TRUE(plat::CreateFolderTree(box.Path(d)));
    }
    box.WriteFile("/etc/drives", box.Path("/mnt/small") + "\n" + box.Path("/mnt/big") + "\n" + box.Path("/mnt/ro") + "\n");
    SetFreeBytesQueryForTesting([this](const std::string& folder) -> uint64_t {
      const std::string drive = plat::DriveRootOf(folder);
      // The clean-up tool "frees" the small drive by leaving a mark.
      if (drive == box.Path("/mnt/small/")) return plat::PathExists(box.Path("/tool/cleaned")) ? 100 * kPackage : 10;
      return 100 * kPackage;
    });
    mgr.m_ullPackageSize = kPackage;
    mgr.m_strConfigFolder = box.Path("/mnt/big/Corvane/Download/");
    // A disk-usage tool that notes its parameter and frees the space. It runs as the desktop
    // user (here the one pkexec names), who may write in /tool only.
    ASSERT_TRUE(plat::CreateFolderTree(box.Path("/tool/")));
    ASSERT_EQ(::chmod(box.Path("/tool").c_str(), 0777), 0);
    box.WriteFile("/bin/baobab", "#!/bin/sh\necho \"$@\" > " + box.Path("/tool/cleanup-args") + "\ntouch " +
                                      box.Path("/tool/cleaned") + "\n");
    ::chmod(box.Path("/bin/baobab").c_str(), 0755);
    const char* path = std::getenv("PATH");
    m_path = path ? path : "";
    ::setenv("PATH", (box.Path("/bin") + ":" + m_path).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", m_path.c_str(), 1);
    ::unsetenv("PKEXEC_UID");
    ::unsetenv("SUDO_UID");
    ::unsetenv("SUDO_GID");
    SetFreeBytesQueryForTesting(nullptr);
    QevWndDialogTest::TearDown();
  }

  // One scripted answer per prompt: optionally a folder picked in its folder row first,
  // then a button (nullptr: the system closes the box). Records what each prompt said.
  struct Answer {
    const wchar_t* button;
    std::string pick;  // sandbox-relative folder chosen with the browse button
  };
  struct Seen {
    std::wstring title, content, path;
  };
  std::vector<Seen> seen;
  void Script(const std::vector<Answer>& answers) {
    for (const Answer& a : answers) {
      ui::AnswerNextModal(backend, [this, a](ui::CWindowUI& boxWnd) {
        Seen s{boxWnd.FindControl(L"lbl_title")->GetText(), boxWnd.FindControl(L"edit_content")->GetText(), L""};
        if (auto* p = boxWnd.FindControl(L"edit_path"); p && p->IsVisible()) s.path = p->GetText();
        seen.push_back(s);
        if (!a.pick.empty()) {
          backend.RecordingShell().folderAnswers.push_back(plat::Utf8ToWide(box.Path(a.pick)));
          EXPECT_TRUE(ui::ClickControl(boxWnd, L"btn_browse"));
        }
        if (a.button) {
          EXPECT_TRUE(ui::ClickControl(boxWnd, a.button)) << plat::WideToUtf8(a.button);
        } else {
          boxWnd.PostSystemClose();
        }
      });
    }
  }
  std::wstring W(const std::string& relative) const { return plat::Utf8ToWide(box.Path(relative)); }
  std::wstring Text(const wchar_t* key) { return lang.GetText(key); }

  std::string m_path;
};

TEST_F(InstallChecksTest, InstallFolderChecksInTheirOrder) {
  ::setenv("PKEXEC_UID", "65534", 1);  // whom the disk-usage tool runs as
  qevtest::PrivateMount ro(box.Path("/mnt/ro"), MS_RDONLY, "size=64k");  // a read-only drive
  std::filesystem::create_directory_symlink(box.Path("/mnt/big/apps"), box.Path("/mnt/big/link"));
  const std::wstring disk = Text(L"not_enough_disk_space") + L" " + Text(L"change_dir_or_clean_disk");
  const std::wstring unwritable = Text(L"unavailable_dir_tip");
  const std::wstring admin = Text(L"tipmsg_adminpath");
  struct Case {
    const char* name;
    std::string folder;
    const wchar_t* adminRule;
    std::vector<Answer> answers;
    bool result;
    std::vector<std::wstring> prompts;  // contents, in order
    std::vector<std::string> rows;      // each prompt's folder row, in the sandbox; "" for none
    std::string finalFolder;
    std::string logLine;
    bool needsMount = false;
  } cases[] = {
      {"roomy and writable", "/mnt/big/apps/", L"", {}, true, {}, {}, "/mnt/big/apps/",
       "check install path, end ret=[1]."},
      {"too small, prompt closed", "/mnt/small/apps/", L"", {{nullptr, ""}}, false, {disk},
       {"/mnt/small/apps/Corvane/Lumen/"}, "/mnt/small/apps/", "[ERROR] disk space less then package size."},
      {"too small, another folder picked", "/mnt/small/apps/", L"", {{L"btn_ok", "/mnt/big/other"}}, true, {disk},
       {"/mnt/small/apps/Corvane/Lumen/"}, "/mnt/big/other/", "[INFO] disk space, user changed path to=["},
      {"too small, disk cleaned", "/mnt/small/apps/", L"", {{L"btn_cancel", ""}}, true, {disk},
       {"/mnt/small/apps/Corvane/Lumen/"}, "/mnt/small/apps/", "[INFO] call clean_mgr, ret=[0]."},
      {"read-only drive, another folder picked", "/mnt/ro/", L"", {{L"btn_ok", "/mnt/big/apps"}}, true, {unwritable},
       {"/mnt/ro/Corvane/Lumen/"}, "/mnt/big/apps/", "[INFO] unavailable dir, user changed path to=[", true},
      {"folder behind a link", "/mnt/big/link/", L"", {{nullptr, ""}}, false, {unwritable},
       {"/mnt/big/link/Corvane/Lumen/"}, "/mnt/big/link/", "[INFO] unavailable dir, close."},
      {"programs folder refused", "/opt/Corvane/", L"0", {{L"btn_ok", ""}}, false, {admin}, {""}, "/opt/Corvane/",
       "check install path, end ret=[0]."},
      {"system folder refused", "/usr/share/", L"0", {{L"btn_cancel", ""}}, false, {admin}, {""}, "/usr/share/",
       "check install path, end ret=[0]."},
      {"programs folder allowed without the rule", "/opt/", L"", {}, true, {}, {}, "/opt/", "end ret=[1]."},
  };
  std::string notRun;  // cases that need the read-only drive where none can be mounted
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsMount && !ro.Mounted()) {
      notRun += std::string(notRun.empty() ? "" : ", ") + c.name;
      continue;
    }
    ::unlink(box.Path("/tool/cleaned").c_str());
    seen.clear();
    simpleLog::ResetForTesting();
    simpleLog::Create("cvQEV.log");
    mgr.m_product.IsAllowInstallAdminPath = c.adminRule;
    mgr.m_runConfig.InstallPath = W(c.folder);
    QevWnd wnd(context, mgr, lang);
    ASSERT_TRUE(CreateWithoutPreparation(wnd));
    Script(c.answers);
    EXPECT_EQ(wnd.CheckInstallPath(), c.result);
    std::vector<std::wstring> contents, rows;
    for (const Seen& s : seen) {
      contents.push_back(s.content);
      rows.push_back(s.path);
    }
    EXPECT_EQ(contents, c.prompts);
    // The folder prompts show the folder the product would occupy on the drive checked.
    std::vector<std::wstring> wantRows;
    for (const std::string& r : c.rows) wantRows.push_back(r.empty() ? std::wstring() : W(r));
    EXPECT_EQ(rows, wantRows);
    EXPECT_EQ(mgr.m_runConfig.InstallPath, W(c.finalFolder));
    EXPECT_NE(Log().find(c.logLine), std::string::npos) << c.logLine;
    EXPECT_TRUE(backend.RecordingShell().folderAnswers.empty());
    if (::testing::Test::HasFailure()) std::cerr << Log();
  }
  // Clean-up was offered the small drive.
  EXPECT_EQ(box.ReadFile("/tool/cleanup-args"), box.Path("/mnt/small/") + "\n");
  // The other cases ran; the test still counts as skipped, so the run lists it.
  if (!notRun.empty()) GTEST_SKIP() << "not run (" << ro.Why() << "): " << notRun;
}

// The disk-usage tool is waited for with the window's loop running: what is posted to the UI
// thread is handled while the tool is open, and the check goes on once the tool ends.
TEST_F(InstallChecksTest, TheWindowKeepsRunningWhileTheDiskToolIsOpen) {
  ::setenv("PKEXEC_UID", "65534", 1);  // whom the disk-usage tool runs as
  const std::string started = box.Path("/tool/started"), release = box.Path("/tool/release");
  box.WriteFile("/bin/baobab", "#!/bin/sh\ntouch " + started + "\nfor i in $(seq 100); do\n  if [ -e " + release +
                                    " ]; then touch " + box.Path("/tool/cleaned") +
                                    "; exit 0; fi\n  sleep 0.05\ndone\nexit 3\n");
  mgr.m_runConfig.InstallPath = W("/mnt/small/apps/");
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(CreateWithoutPreparation(wnd));
  // Clean up; a second prompt, were the space still short, is closed.
  Script({{L"btn_cancel", ""}, {nullptr, ""}});
  ui::CUiInvoker invoker(loop);
  std::atomic<bool> handledWhileOpen{false};
  std::thread user([&] {
    for (int i = 0; i < 200 && !plat::PathExists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    invoker.Invoke(
        [&] {
          handledWhileOpen = !plat::PathExists(box.Path("/tool/cleaned"));
          box.WriteFile("/tool/release", "");
        },
        3000);
  });
  EXPECT_TRUE(wnd.CheckInstallPath());
  user.join();
  EXPECT_TRUE(handledWhileOpen);
  EXPECT_NE(Log().find("[INFO] call clean_mgr, ret=[0]."), std::string::npos) << Log();
  EXPECT_EQ(seen.size(), 1u);  // the space was there after the clean-up: no second prompt
}

TEST_F(InstallChecksTest, FoldersTheDesktopUserCannotWriteNeedAdministratorRights) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to stand in for sudo";
  ::setenv("SUDO_UID", "4242", 1);
  ::setenv("SUDO_GID", "4242", 1);
  ASSERT_EQ(::chmod(box.Path("/mnt/big/apps").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(box.Path("/mnt/big/other").c_str(), 0777), 0);
  mgr.m_product.IsAllowInstallAdminPath = L"0";
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(CreateWithoutPreparation(wnd));
  Script({{L"btn_ok", ""}});
  EXPECT_FALSE(wnd.IsAllowedInstallPath(W("/mnt/big/apps/Lumen/")));  // root's folder, not yet made
  EXPECT_TRUE(wnd.IsAllowedInstallPath(W("/mnt/big/other/Lumen/")));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].content, Text(L"tipmsg_adminpath"));
  EXPECT_EQ(seen[0].title, Text(L"warning"));
}

// The start page's folder picker: a cancel changes nothing, an administrator folder is
// refused, a good folder is taken with the product's levels shown.
TEST_F(InstallChecksTest, SelectInstallFolder) {
  mgr.m_product.IsAllowInstallAdminPath = L"0";
  mgr.m_runConfig.InstallPath = W("/mnt/big/apps/");
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(CreateWithoutPreparation(wnd));
  auto& shell = backend.RecordingShell();
  shell.folderAnswers = {std::nullopt, W("/opt"), W("/mnt/big/other")};
  Script({{L"btn_ok", ""}});
  wnd.SelectInstallFolder();  // cancelled
  wnd.SelectInstallFolder();  // refused
  EXPECT_EQ(mgr.m_runConfig.InstallPath, W("/mnt/big/apps/"));
  wnd.SelectInstallFolder();
  EXPECT_EQ(mgr.m_runConfig.InstallPath, W("/mnt/big/other/"));
  EXPECT_EQ(wnd.FindControl(L"edit_install_dir")->GetText(), W("/mnt/big/other/Corvane/Lumen/"));
  ASSERT_EQ(shell.folderRequests.size(), 3u);
  EXPECT_EQ(shell.folderRequests[0].title, Text(L"SelectFolderTip"));
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_NE(Log().find("[INFO] setEditInstallFolder, base=[" + box.Path("/mnt/big/other/") +
                       "], brand=[Corvane], startup_product=[Lumen], display=[" +
                       box.Path("/mnt/big/other/Corvane/Lumen/") + "]."),
            std::string::npos);
}

// StartInstall: the running copy first, then the installed version, then the folder; each
// refusal stops there and the next click starts over.
TEST_F(InstallChecksTest, StartInstallRunsTheChecksInOrder) {
  // The product, installed and running: a copy of a program that waits, outside the folder
  // this install makes.
  const std::string exe = box.Path("/mnt/big/running/lumen");
  ASSERT_TRUE(plat::CreateFolderTree(box.Path("/mnt/big/running/")));
  std::filesystem::copy_file("/bin/sleep", exe);
  const std::wstring key = L"Software\\Corvane\\Lumen";
  ASSERT_TRUE(Registry::CreateKey(Hive::LocalMachine, RegView::View64, key));
  ASSERT_TRUE(Registry::WriteDword(Hive::LocalMachine, RegView::View64, key, L"PID", 5037));
  ASSERT_TRUE(Registry::WriteString(Hive::LocalMachine, RegView::View64, key, L"InstallInfo", L"ok"));
  ASSERT_TRUE(Registry::WriteString(Hive::LocalMachine, RegView::View64, key, L"Version", L"5.2.1.100"));
  ASSERT_TRUE(Registry::WriteString(Hive::LocalMachine, RegView::View64, key, L"InstallName", plat::Utf8ToWide(exe)));
  const pid_t running = plat::Spawn({exe, "60"});
  ASSERT_GT(running, 0);
  mgr.m_wstrServerProductVersion = L"5.2.1.200";
  mgr.m_runConfig.InstallPath = W("/mnt/big/apps");
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(CreateWithoutPreparation(wnd));
  wnd.setEditInstallFolder(W("/mnt/big/apps"));
  // What StartInstall left on the window's queue, taken off without running it: whether the
  // download was asked to start.
  auto downloadStartPosted = [&] {
    bool posted = false;
    plat::Message m;
    while (loop.PeekMessage(m)) posted = posted || (m.hwnd == wnd.GetHWND() && m.message == qevwnd::WM_DOWNLOAD_START);
    return posted;
  };
  const std::string productFolder = box.Path("/mnt/big/apps/Corvane/Lumen/");

  // 1. "I have closed it" while it still runs: nothing more happens.
  Script({{L"btn_cancel", ""}});
  wnd.StartInstall();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].content, qevwnd::FormatLangText(Text(L"product_is_running_tip"), {std::wstring(L"lumen")}));
  EXPECT_FALSE(plat::IsProcessGone(running));
  EXPECT_FALSE(downloadStartPosted());
  EXPECT_FALSE(plat::PathExists(productFolder));

  // 2. "Close it for me", then the same version is installed: the grey button declines.
  seen.clear();
  Script({{L"btn_ok", ""}, {L"btn_gray", ""}});
  wnd.StartInstall();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].content, Text(L"tipmsg_installed"));
  EXPECT_TRUE(plat::IsProcessGone(running));
  EXPECT_FALSE(downloadStartPosted());
  EXPECT_FALSE(plat::PathExists(productFolder));

  // 3. Nothing runs any more; installing again is accepted; the folder passes; the product's
  //    folder is made and the download starts.
  seen.clear();
  Script({{L"btn_ok", ""}});
  wnd.StartInstall();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].content, Text(L"tipmsg_installed"));
  EXPECT_TRUE(downloadStartPosted());
  EXPECT_TRUE(plat::IsDirectory(productFolder));
  EXPECT_EQ(mgr.m_runConfig.InstallPath, W("/mnt/big/apps/"));
  EXPECT_EQ(mgr.m_runConfig.JoinExp, L"1");

  const std::string log = Log();
  const std::vector<std::string> order = {
      "[INFO] show product running tip, product=[lumen], running process count=[1].",
      "[INFO] show product running tip, ret=[2].",
      "[INFO] CheckRunning: user claimed process closed, will re-check.",
      "[INFO] show product running tip, ret=[1].",
      "[INFO] CheckRunning: terminating [1] processes.",
      "[INFO] server_ver=[5.2.1.200], installed_ver=[5.2.1.100], cmp=[0]",
      "[INFO] installed tipmsg btn_cancel.",
      "[INFO] installed tipmsg btn_ok.",
      "[INFO] check install path, begin.",
      "[INFO] install base path=[" + box.Path("/mnt/big/apps") + "].",
      "[INFO] install display path=[" + box.Path("/mnt/big/apps/Corvane/Lumen/") + "].",
  };
  size_t at = 0;
  for (const std::string& line : order) {
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found;
  }
}

// The folder the product will occupy is made by StartInstall one level at a time below the
// base folder; a level that cannot be made (something else stands in its place) stops the
// install with the "folder does not exist" prompt, on the start page.
TEST_F(InstallChecksTest, StartInstallMakesEachMissingLevelOfTheProductFolder) {
  const struct Case {
    const char* what;
    const char* dirs;   // sandbox-relative folder there beforehand, "" for none
    const char* file;   // sandbox-relative file in the way, "" for none
    bool made;          // the product's folder exists afterwards and the download starts
  } cases[] = {
      {"brand and product levels missing", "", "", true},
      {"brand level there, product level missing", "/mnt/big/apps/Corvane/", "", true},
      {"a file where the brand level goes", "", "/mnt/big/apps/Corvane", false},
      {"a file where the product level goes", "/mnt/big/apps/Corvane/", "/mnt/big/apps/Corvane/Lumen", false},
  };
  const std::string brand = box.Path("/mnt/big/apps/Corvane");
  const std::string product = brand + "/Lumen/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(brand);
    if (*c.dirs) {
      ASSERT_TRUE(plat::CreateFolderTree(box.Path(c.dirs)));
      box.WriteFile(std::string(c.dirs) + "kept", "earlier");
    }
    if (*c.file) box.WriteFile(c.file, "not a folder");
    mgr.m_runConfig.InstallPath = W("/mnt/big/apps/");
    QevWnd wnd(context, mgr, lang);
    ASSERT_TRUE(CreateWithoutPreparation(wnd));
    wnd.ShowWindow(true);
    wnd.setEditInstallFolder(W("/mnt/big/apps/"));
    seen.clear();
    Script({{L"btn_ok", ""}});  // in case the prompt comes
    const size_t logFrom = Log().size();
    wnd.StartInstall();
    backend.DropModalAnswers();
    bool posted = false;
    plat::Message m;
    while (loop.PeekMessage(m)) posted = posted || (m.hwnd == wnd.GetHWND() && m.message == qevwnd::WM_DOWNLOAD_START);
    EXPECT_EQ(posted, c.made);
    EXPECT_EQ(plat::IsDirectory(product), c.made);
    if (*c.dirs) {
      EXPECT_EQ(box.ReadFile(std::string(c.dirs) + "kept"), "earlier");  // a level there is left as it is
    }
    if (*c.file) {
      EXPECT_EQ(box.ReadFile(c.file), "not a folder");
    }
    if (c.made) {
      EXPECT_TRUE(seen.empty());
      EXPECT_EQ(Log().find("[WARN] install path no exist.", logFrom), std::string::npos);
      continue;
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, Text(L"error"));
    EXPECT_EQ(seen[0].content, Text(L"errmsg_pathnoexist"));
    EXPECT_NE(Log().find("[WARN] install path no exist.", logFrom), std::string::npos);
    EXPECT_TRUE(wnd.FindControl(L"lay_before")->IsVisible());
    EXPECT_FALSE(wnd.FindControl(L"lay_download")->IsVisible());
  }
}

// The running-copy check finds the registered program itself, or programs inside the
// registered folder; never a program beside it whose name begins the same, nor one in a
// sibling folder whose name begins the same.
TEST_F(InstallChecksTest, CheckRunningFindsTheProgramOrItsFolderNeverANeighbour) {
  const struct Case {
    const char* what;
    const char* installName;  // sandbox-relative, "" for none
    const char* installPath;
    const char* running;
    bool prompted;
  } cases[] = {
      {"the registered program", "/opt/Corvane/Lumen/lumen", "", "/opt/Corvane/Lumen/lumen", true},
      {"a program named after it", "/opt/Corvane/Lumen/lumen", "", "/opt/Corvane/Lumen/lumen-agent", false},
      {"a program in the folder", "", "/opt/Corvane/Lumen", "/opt/Corvane/Lumen/bin/lumen", true},
      {"a program in the folder, given with its /", "", "/opt/Corvane/Lumen/", "/opt/Corvane/Lumen/lumen", true},
      {"a program in a sibling folder", "", "/opt/Corvane/Lumen", "/opt/Corvane/Lumen2/lumen", false},
  };
  const std::wstring key = L"Software\\Corvane\\Lumen";
  for (const Case& c : cases) {
    ASSERT_TRUE(Registry::CreateKey(Hive::LocalMachine, RegView::View64, key));
    ASSERT_TRUE(Registry::WriteDword(Hive::LocalMachine, RegView::View64, key, L"PID", 5037));
    ASSERT_TRUE(Registry::WriteString(Hive::LocalMachine, RegView::View64, key, L"InstallInfo", L"ok"));
    ASSERT_TRUE(Registry::WriteString(Hive::LocalMachine, RegView::View64, key, L"InstallName",
                                      *c.installName ? W(c.installName) : L""));
    ASSERT_TRUE(Registry::WriteString(Hive::LocalMachine, RegView::View64, key, L"InstallPath",
                                      *c.installPath ? W(c.installPath) : L""));
    qevtest::SleepingCopy copy(box, c.running);
    ASSERT_GT(copy.Pid(), 0) << c.what;
    QevWnd wnd(context, mgr, lang);
    ASSERT_TRUE(CreateWithoutPreparation(wnd));
    seen.clear();
    Script({{L"btn_cancel", ""}});  // "I have closed it": nothing is ended
    EXPECT_EQ(wnd.CheckRunning(), !c.prompted) << c.what;
    backend.DropModalAnswers();
    ASSERT_EQ(seen.size(), c.prompted ? 1u : 0u) << c.what;
    if (c.prompted && *c.installName) {
      EXPECT_EQ(seen[0].content, qevwnd::FormatLangText(Text(L"product_is_running_tip"), {std::wstring(L"lumen")}))
          << c.what;
    }
    EXPECT_FALSE(plat::IsProcessGone(copy.Pid())) << c.what;
  }
}

TEST(InstalledProgramSearch, NameAsAWholePathFolderWithItsSeparator) {
  const struct Case {
    const char* name;
    const char* path;
    const char* text;
    ProgramMatch match;
  } cases[] = {
      {"/opt/C/L/lumen", "/opt/C/L", "/opt/C/L/lumen", ProgramMatch::WholePath},
      {"", "/opt/C/L", "/opt/C/L/", ProgramMatch::Substring},
      {"", "/opt/C/L/", "/opt/C/L/", ProgramMatch::Substring},
      {"", "", "", ProgramMatch::Substring},
  };
  for (const Case& c : cases) {
    const ProgramSearch search = InstalledProgramSearch(c.name, c.path);
    EXPECT_EQ(search.text, c.text) << c.name << "|" << c.path;
    EXPECT_EQ(search.match, c.match) << c.name << "|" << c.path;
  }
}

}  // namespace
