/*
 * Tests the download manager's task model. The callbacks the download engine makes are checked for
 * their effect on the task, the track record and the log. Also covered: file-name rules, handing
 * tasks to the engine and removing them, the install gate, summed progress, error reporting, when
 * the detached fork run starts, retry and the track summary. The fixture supplies Mgr(), a
 * recording downloader (added, removed, stops), a window that records progress and finished
 * messages, the error reports and the log. Each test puts tasks made by MakeTask into m_vecTasks
 * before a callback reaches them by task id.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "manager/DownTask.h"
#include "manager/ManagerFixture.h"
#include "platform/Folders.h"
#include "platform/ResourceBundle.h"
#include "platform/TextConv.h"
#include "support/WaitUntil.h"

namespace qevtest {
namespace {

class TaskModelTest : public ManagerTest {
 protected:
  // A run that agreed to the companion, which only a fork run installs.
  static void ExpectForkRun(const std::wstring& language) {
    // A dependent marked ForkInstall "1" and the agreement flag are what let a finished download
    // set start the fork run.
    DependentItem companion;
    companion.ProductID = L"10819";
    companion.ForkInstall = L"1";
    Mgr().m_product.Dependents = {companion};
    Mgr().m_runConfig.AgreeExtInstall = L"1";
    Mgr().m_runConfig.SelectLang = language;
    // 0x1234 is 4660 in decimal, the HostHwnd value the fork arguments are checked for.
    Mgr().m_mainHwnd = 0x1234;
  }
};

// Splits at '\n'; a last line without a newline is kept, and a trailing newline adds no empty
// line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Processes whose parent is this one and that have ended without being waited for.
std::vector<pid_t> ZombieChildren() {
  std::vector<pid_t> zombies;
  // Only entries made entirely of digits are process ids; the other /proc entries are skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    // A process that ended between listing and reading has no stat file and is skipped.
    if (!plat::ReadWholeFile(entry.path().string() + "/stat", stat)) continue;
    // The command name sits in parentheses and may itself contain spaces or ')', so parsing starts
    // after the last ')': +2 skips it and the following space.
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(paren + 2));
    char state = 0;
    pid_t parent = 0;
    // After the name come the state letter and then the parent pid; 'Z' marks a process that ended
    // and was never waited for.
    rest >> state >> parent;
    if (state == 'Z' && parent == getpid()) zombies.push_back(std::stoi(name));
  }
  return zombies;
}

TEST_F(TaskModelTest, CallbackTable) {
  // Each timestamp a callback sets is compared with this time, taken before any row runs.
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  struct Row {
    const char* operation;
    std::function<void(QevMgr&)> call;
    std::string logLine;                      // "" : none expected
    std::function<bool(const DownTask&)> task;  // the task fields it sets
    std::function<bool()> track;              // the track record it fills
  };
  // none and same fill rows that check no track record or no task field.
  const auto none = [] { return true; };
  const auto same = [](const DownTask&) { return true; };
  // Traced: OnFileName joins the save folder and the name into "/pkgs/setup.exe", and OnFailed
  // with engine error 3 counts error code 1003.
  Row rows[] = {
      {"OnFileName", [](QevMgr& m) { m.OnFileName(7, L"setup.exe"); }, "",
       [](const DownTask& t) { return t.wstrFileName == L"setup.exe" && t.wstrFullPath == L"/pkgs/setup.exe"; }, none},
      {"OnTotalSize", [](QevMgr& m) { m.OnTotalSize(7, 500); }, "", [](const DownTask& t) { return t.llTotalSize == 500; },
       none},
      {"OnProgress", [](QevMgr& m) { m.OnProgress(7, 100, 500, 42); }, "",
       [](const DownTask& t) { return t.llDownloadedSize == 100 && t.llTotalSize == 500 && t.llSpeed == 42; }, none},
      {"OnSegmentEvent", [](QevMgr& m) { m.OnSegmentEvent(7, 1, 0, 99); }, "", same, none},
      {"OnStarted", [](QevMgr& m) { m.OnStarted(7); }, "",
       [before](const DownTask& t) { return t.nDownState == 1 && t.tDownStart >= before; }, none},
      {"OnSegmentHost", [](QevMgr& m) { m.OnSegmentHost(7, "127.0.0.9"); }, "", same,
       [] { return TrackRecord::Instance().CdnAddresses().at("127.0.0.9") == 1; }},
      {"OnRetry", [](QevMgr& m) { m.OnRetry(7, 3); }, "",
       [before](const DownTask& t) { return t.nRetryCount == 3 && t.tLastRetry >= before; },
       [before] {
         return TrackRecord::Instance().Get("retrytips") == std::optional<std::string>("3") &&
                QevMgr::Instance().m_tFirstRetry >= before;
       }},
      {"OnAttemptEnd", [](QevMgr& m) { m.OnAttemptEnd(7, 1, 3); }, "",
       [before](const DownTask& t) { return t.tAttemptEnd >= before; }, none},
      {"OnFileMd5", [](QevMgr& m) { m.OnFileMd5(7, "abc123"); }, "", same,
       [] {
         return TrackRecord::Instance().Get("downpackagemd5") == std::optional<std::string>("abc123") &&
                HasStepNote(R"({"filemd5_7":"abc123"})");
       }},
      {"OnMd5Matched", [](QevMgr& m) { m.OnMd5Matched(7); }, "", same,
       [] { return HasStepNote(R"({"matchmd5_7":"1"})") && QevMgr::Instance().IsVerified(7); }},
      {"OnFileOperationFailed", [](QevMgr& m) { m.OnFileOperationFailed(7, 3, 28); }, "", same,
       [] { return HasStepNote(R"({"pkg_opt_failed_7":"3-28"})"); }},
      {"OnGetInfoFailed", [](QevMgr& m) { m.OnGetInfoFailed(7, 2); }, "[INFO] get pkg info failed! task_id=[7], err=[2].",
       same, [] { return HasStepNote(R"({"get_pkg_info_failed_7":2})"); }},
      {"OnDnsCacheCleared", [](QevMgr& m) { m.OnDnsCacheCleared(7, 0); },
       "[INFO] clear dns cache, task_id=[7], err=[0].", same, [] { return HasStepNote(R"({"clear_dns_cache_7":0})"); }},
      {"OnDnsResolved", [](QevMgr& m) { m.OnDnsResolved(7, "cdn.test", "1.2.3.4,5.6.7.8"); },
       "[INFO] query dns, domain=[cdn.test], ips=[1.2.3.4,5.6.7.8].", same, none},
      {"OnPrepare", [](QevMgr& m) { m.OnPrepare(7); }, "[INFO] prepare download, task_id=[7].", same, none},
      {"OnThreadBuffer", [](QevMgr& m) { m.OnThreadBuffer(7, 8, 65536); },
       "[INFO] download, task_id=[7], thread=[8], buffer=[65536].",
       [](const DownTask& t) { return t.nThreadCount == 8 && t.nBufferSize == 65536; }, none},
      {"OnFinished", [](QevMgr& m) { m.OnFinished(7, 0); }, "",
       [before](const DownTask& t) {
         return t.nDownState == 3 && t.llDownloadedSize == t.llTotalSize && t.tDownEnd >= before &&
                t.wstrPackageVersion.empty();
       },
       none},
      {"OnFailed", [](QevMgr& m) { m.OnFailed(7, 3); }, "",
       [](const DownTask& t) { return t.nDownState == 2 && t.nDownError == 3; },
       [] { return QevMgr::Instance().ErrorCount(1003) == 1; }},
  };
  // Each row starts from a reset manager and track record with a single dependent task 7 saved in
  // /pkgs/, so no row sees another's effects; error reports are discarded.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.operation);
    Mgr().ResetForTesting();
    TrackRecord::Instance().ResetForTesting();
    Mgr().m_pNotify = &window;
    Mgr().SetErrorReportSinkForTesting([](const std::string&, const std::string&) {});
    DownTask task = MakeTask(7, PT_DEPENDENT);
    task.wstrSaveFolder = L"/pkgs/";
    Mgr().m_vecTasks.push_back(task);
    row.call(Mgr());
    // The check reads the manager's copy of the task, not the local one that was pushed in.
    EXPECT_TRUE(row.task(Mgr().m_vecTasks[0]));
    EXPECT_TRUE(row.track());
    if (!row.logLine.empty()) {
      EXPECT_TRUE(Logged(row.logLine)) << LogText();
    }
  }
}

TEST_F(TaskModelTest, ProductFileNameWritesThePartialPathIntoTheRunConfiguration) {
  box.WriteFile("/var/cache/other", "");
  Mgr().m_runConfig.fileName = box.Path("/var/cache/QEV_DOWNTASK_5.xml");
  DownTask task = MakeTask(5, PT_PRODUCT);
  task.wstrSaveFolder = plat::Utf8ToWide(box.Path("/var/cache/"));
  Mgr().m_vecTasks.push_back(task);
  Mgr().OnFileName(5, L"app.exe");
  // For the product task the partial path is the save folder, the file name and ".~P2S", and it is
  // also written into the run configuration file named by fileName.
  EXPECT_EQ(Mgr().m_runConfig.TmpPackagePath, task.wstrSaveFolder + L"app.exe.~P2S");
  EXPECT_NE(box.ReadFile("/var/cache/QEV_DOWNTASK_5.xml").find("<TmpPackagePath>" + box.Path("/var/cache/app.exe.~P2S")),
            std::string::npos);
}

TEST_F(TaskModelTest, FileNamesThatLeaveTheFolderFailWithTheParameterError) {
  // Each name either climbs out, holds a slash of either kind, is ".." or is empty; none gets a
  // full path, and the later finish turns into a failure with error 8.
  for (const wchar_t* name : {L"../evil.exe", L"a/b.exe", L"a\\b.exe", L"..", L""}) {
    SCOPED_TRACE(plat::WideToUtf8(name));
    Mgr().m_vecTasks = {MakeTask(5, PT_PRODUCT)};
    Mgr().m_vecTasks[0].wstrSaveFolder = L"/pkgs/";
    // Cleared for each name, so every pass sees exactly one finished message.
    window.finished.clear();
    Mgr().OnFileName(5, name);
    EXPECT_TRUE(Mgr().m_vecTasks[0].wstrFullPath.empty());
    Mgr().OnFinished(5, 0);
    EXPECT_EQ(Mgr().m_vecTasks[0].nDownState, 2);
    EXPECT_EQ(Mgr().m_vecTasks[0].nDownError, 8);
    ASSERT_EQ(window.finished.size(), 1u);
    EXPECT_EQ(window.finished[0].second, 8);
  }
  // An address whose last component climbs out is never handed to the engine.
  Mgr().m_vecTasks = {MakeTask(6, PT_PRODUCT, L"http://cdn.test/pkg/..")};
  Mgr().StartDownTask(PT_PRODUCT);
  EXPECT_TRUE(downloader->added.empty());
  // The task carries error 8 although nothing was added to the engine.
  EXPECT_EQ(Mgr().m_vecTasks[0].nDownError, 8);
}

TEST_F(TaskModelTest, StartDownTaskHandsOverEveryTaskOfTheTypeAndMarksTheRunStarted) {
  DownTask a = MakeTask(1, PT_DEPENDENT, L"http://cdn.test/a.exe");
  a.wstrSaveFolder = L"/p/";
  a.wstrConfiguredVersion = L"1.0";
  a.wstrMd5List = L"0123456789abcdef0123456789abcde1,0123456789abcdef0123456789abcde2";
  a.nStrategyFlags = 1;
  a.nSliceCount = 12;
  a.nConcurrency = 4;
  Mgr().m_vecTasks = {MakeTask(9, PT_PRODUCT), a, MakeTask(2, PT_DEPENDENT, L"http://cdn.test/b.exe")};
  // Only tasks of the given type are handed over, in list order: product 9 is skipped, 1 then 2
  // are added, and each field passes through unchanged.
  Mgr().StartDownTask(PT_DEPENDENT);
  ASSERT_EQ(downloader->added.size(), 2u);
  const auto& first = downloader->added[0];
  EXPECT_EQ(first.taskId, 1);
  EXPECT_EQ(first.url, L"http://cdn.test/a.exe");
  EXPECT_EQ(first.folder, L"/p/");
  EXPECT_EQ(first.version, L"1.0");
  EXPECT_EQ(first.md5, L"0123456789abcdef0123456789abcde1,0123456789abcdef0123456789abcde2");
  EXPECT_EQ(first.flags, 1);
  EXPECT_EQ(first.segments, 12);
  EXPECT_EQ(first.concurrency, 4);
  EXPECT_EQ(downloader->added[1].taskId, 2);
  // Status "1" marks the run as started; each handed-over address is also counted in the track
  // record.
  EXPECT_EQ(Mgr().m_runConfig.Status, L"1");
  EXPECT_TRUE(Logged("[INFO] QevMgr StartDownTask: 1, /p/, 1.0, 0123456789abcdef0123456789abcde1,0123456789abcdef0123456789abcde2"));
  EXPECT_EQ(TrackRecord::Instance().CdnUrls().at("http://cdn.test/a.exe"), 1);

  // Without the engine interface StartDownTask logs an error and leaves Status empty.
  Mgr().SetDownloaderManagerForTesting(nullptr);
  Mgr().m_runConfig.Status.clear();
  Mgr().StartDownTask(PT_PRODUCT);
  EXPECT_TRUE(Logged("[ERROR] function interface is null."));
  EXPECT_TRUE(Mgr().m_runConfig.Status.empty());
}

TEST_F(TaskModelTest, StopRemovesEveryTaskInListOrder) {
  Mgr().m_vecTasks = {MakeTask(3, PT_DOTNET), MakeTask(1, PT_PRODUCT), MakeTask(2, PT_DEPENDENT)};
  Mgr().StopDownTasks();
  // Removal follows the list order, not task id or type.
  EXPECT_EQ(downloader->removed, (std::vector<int32_t>{3, 1, 2}));
  Mgr().StopDownloaderManager();
  EXPECT_EQ(downloader->stops, 1);
}

TEST_F(TaskModelTest, InstallGate) {
  struct Case {
    const wchar_t* privacyPost;
    bool folderChoice;
    bool allowed;
  } cases[] = {{L"0", true, true}, {L"0", false, true}, {L"1", false, true}, {L"1", true, false}};
  for (const Case& c : cases) {
    Mgr().m_product.PrivacyPost = c.privacyPost;
    Mgr().m_bFolderChoice = c.folderChoice;
    EXPECT_EQ(Mgr().InstallAllowed(), c.allowed);
  }
}

TEST_F(TaskModelTest, AggregateProgressCountsTasksUnderWay) {
  Mgr().m_vecTasks = {MakeTask(1, PT_PRODUCT), MakeTask(2, PT_DEPENDENT), MakeTask(3, PT_DEPENDENT)};
  Mgr().OnProgress(1, 10, 100, 5);
  Mgr().OnTotalSize(2, 50);  // size known, nothing yet
  Mgr().OnProgress(3, 20, 40, 5);
  // Only the two OnProgress calls send progress; OnTotalSize alone sends none.
  ASSERT_EQ(window.progress.size(), 2u);
  const auto& last = window.progress.back();
  // Sums: total 100 + 50 + 40 = 190, downloaded 10 + 0 + 20 = 30; three tasks, two of them with
  // bytes under way.
  EXPECT_EQ(last.total, 190);
  EXPECT_EQ(last.downloaded, 30);
  EXPECT_EQ(last.count, 3);
  EXPECT_EQ(last.underWay, 2);
}

TEST_F(TaskModelTest, EachDistinctErrorIsReportedOnce) {
  DownTask optional = MakeTask(4, PT_DEPENDENT);
  optional.bRequired = false;
  Mgr().m_vecTasks = {MakeTask(1, PT_PRODUCT), MakeTask(2, PT_DEPENDENT), optional};
  Mgr().OnFailed(1, 3);
  Mgr().OnFailed(2, 3);
  Mgr().OnFailed(2, 22);
  Mgr().OnFailed(4, 3);  // optional: recorded in the dependent map only, passed on as success
  // Codes are 1000 plus the engine error: tasks 1 and 2 give 1003 twice and task 2 gives 1022
  // once, while optional task 4 is not counted.
  EXPECT_EQ(Mgr().ErrorCount(1003), 2);
  EXPECT_EQ(Mgr().ErrorCount(1022), 1);
  // Reports go out once per distinct error: task 2's second error 3 is not reported again.
  ASSERT_EQ(errorReports.size(), 2u);
  EXPECT_EQ(errorReports[0], std::make_pair(std::string("1"), std::string("pid=1, download err=3")));
  EXPECT_EQ(errorReports[1], std::make_pair(std::string("2"), std::string("pid=2, download err=22")));
  // One finished message per failure; the optional task's is sent as (4, 0).
  ASSERT_EQ(window.finished.size(), 4u);
  EXPECT_EQ(window.finished[3], std::make_pair(4, 0));
  EXPECT_EQ(TrackRecord::Instance().BoundTasks().at(4).downFailCode, 3);
  // The optional dependent counts as done.
  EXPECT_EQ(Mgr().InstallTask(PT_DEPENDENT), std::make_pair(false, 2));
  Mgr().m_vecTasks[1].nInstallState = 3;
  EXPECT_EQ(Mgr().InstallTask(PT_DEPENDENT), std::make_pair(true, 2));
  EXPECT_EQ(Mgr().InstallTask(PT_DOTNET), std::make_pair(true, 0));
}

TEST_F(TaskModelTest, ForkRunStartsOnceWhenTheWholeSetIsDownloaded) {
  ExpectForkRun(L"English");
  Mgr().m_vecTasks = {MakeTask(1, PT_PRODUCT), MakeTask(2, PT_DEPENDENT)};
  Mgr().OnTotalSize(1, 10);
  Mgr().OnFinished(1, 0);
  EXPECT_TRUE(Mgr().m_lastForkArgs.empty()) << "the other task has not even learned its size";
  Mgr().OnTotalSize(2, 20);
  Mgr().OnFinished(2, 0);
  // Index 3 holds the host version, which the detached-process test checks.
  ASSERT_EQ(Mgr().m_lastForkArgs.size(), 5u);
  EXPECT_EQ(Mgr().m_lastForkArgs[1], "OnlyForkInstallDependent=1");
  EXPECT_EQ(Mgr().m_lastForkArgs[2], "HostLang=English");
  EXPECT_EQ(Mgr().m_lastForkArgs[4], "HostHwnd=4660");
  Mgr().m_lastForkArgs.clear();
  // Another completion after the fork run starts nothing more.
  Mgr().OnFinished(2, 1);
  EXPECT_TRUE(Mgr().m_lastForkArgs.empty());
}

// An optional dependent that failed for good never holds the companion back, whether it
// failed before or after the last download; a required one waiting for its retry does.
TEST_F(TaskModelTest, ForkRunStartsWhenTheOnlyOtherTaskIsAFailedOptionalDependent) {
  const struct Case {
    const char* what;
    bool required;
    bool failFirst;
    bool started;
  } cases[] = {
      {"optional, failed before the product", false, true, true},
      {"optional, failed after the product", false, false, true},
      {"required, failed before the product", true, true, false},
      {"required, failed after the product", true, false, false},
  };
  for (const Case& c : cases) {
    // Calling TearDown then SetUp by hand rebuilds the whole fixture for each case inside one
    // test.
    TearDown();  // a fresh manager for each case
    SetUp();
    ExpectForkRun(L"English");
    Mgr().m_vecTasks = {MakeTask(1, PT_PRODUCT), MakeTask(2, PT_DEPENDENT)};
    Mgr().m_vecTasks[1].bRequired = c.required;
    Mgr().OnTotalSize(2, 20);
    // Task 2 stops at 5 of 20 bytes, so it never counts as downloaded.
    Mgr().OnProgress(2, 5, 20, 1);
    if (c.failFirst) Mgr().OnFailed(2, 3);
    Mgr().OnTotalSize(1, 10);
    Mgr().OnFinished(1, 0);
    if (!c.failFirst) Mgr().OnFailed(2, 3);
    EXPECT_EQ(Mgr().m_lastForkArgs.size(), c.started ? 5u : 0u) << c.what;
  }
}

// By the cases, state 3 is downloaded, 2 failed, 1 under way and 0 without a size. A downloaded
// task must also have its sums equal, and only a failed optional dependent is let through.
TEST(WholeSetDownloaded, TasksStatesAndSums) {
  const auto task = [](int32_t type, int state, bool required, int64_t total, int64_t downloaded) {
    DownTask t;
    t.nType = type;
    t.nDownState = state;
    t.bRequired = required;
    t.llTotalSize = total;
    t.llDownloadedSize = downloaded;
    return t;
  };
  const struct Case {
    const char* what;
    std::vector<DownTask> tasks;
    bool done;
  } cases[] = {
      {"nothing to download", {}, true},
      {"every task downloaded", {task(PT_PRODUCT, 3, true, 10, 10), task(PT_DEPENDENT, 3, false, 5, 5)}, true},
      {"a task still under way", {task(PT_PRODUCT, 3, true, 10, 10), task(PT_DEPENDENT, 1, true, 5, 2)}, false},
      {"a task without its size yet", {task(PT_PRODUCT, 3, true, 10, 10), task(PT_DEPENDENT, 0, true, 0, 0)}, false},
      {"an optional dependent failed halfway",
       {task(PT_PRODUCT, 3, true, 10, 10), task(PT_DEPENDENT, 2, false, 50, 20)}, true},
      {"a required dependent failed", {task(PT_PRODUCT, 3, true, 10, 10), task(PT_DEPENDENT, 2, true, 5, 5)}, false},
      {"the product failed", {task(PT_PRODUCT, 2, false, 10, 3)}, false},
      {"downloaded, sums apart", {task(PT_PRODUCT, 3, true, 10, 9)}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(WholeSetDownloaded(c.tasks), c.done) << c.what;
}

// The real start: a recording program stands in for the installer's own executable.
TEST_F(TaskModelTest, ForkRunIsADetachedProcessWithTheHostArguments) {
  const std::string recorder = box.Path("/opt/fork/qev");
  // The recorder appends one line to starts on each run and writes its pid, its stdin target and
  // its arguments to args.tmp, then moves the file to args so the test never reads it
  // half-written.
  box.WriteFile("/opt/fork/qev",
                "#!/bin/sh\n"
                "out=\"$(dirname \"$0\")\"\n"
                "echo start >> \"$out/starts\"\n"
                "{ echo \"pid=$$\"; echo \"stdin=$(readlink /proc/$$/fd/0)\"; for a in \"$0\" \"$@\"; do echo \"arg=$a\"; done; }"
                " > \"$out/args.tmp\"\n"
                "mv \"$out/args.tmp\" \"$out/args\"\n");
  ASSERT_EQ(chmod(recorder.c_str(), 0755), 0);
  // Zombies that existed before form the baseline, so only ones this run leaves are counted.
  const std::vector<pid_t> zombiesBefore = ZombieChildren();
  // A null spawner together with the recorder as the program makes the manager start a real
  // process.
  Mgr().SetForkSpawnerForTesting(nullptr);
  Mgr().SetForkProgramForTesting(recorder);
  ExpectForkRun(L"Deutsch");
  // The host version is the product package's own version resource.
  box.WriteFile("/p/plain", "#!/bin/sh\n");
  std::string error;
  ASSERT_TRUE(plat::ResourceBundle::Write(box.Path("/p/plain"), {{"VERSION", plat::kResVersion, "1.2.3.9"}},
                                          box.Path("/p/setup.exe"), error))
      << error;
  Mgr().m_vecTasks = {MakeTask(1, PT_PRODUCT)};
  Mgr().m_vecTasks[0].wstrSaveFolder = plat::Utf8ToWide(box.Path("/p/"));
  Mgr().OnFileName(1, L"setup.exe");
  Mgr().OnTotalSize(1, 10);
  Mgr().OnFinished(1, 0);
  Mgr().OnFinished(1, 1);  // a second completion starts nothing more
  // Afterwards a do-nothing spawner is set, so later completions start no real process.
  Mgr().SetForkProgramForTesting("");
  Mgr().SetForkSpawnerForTesting([](const std::vector<std::string>&) {});

  // The start happens apart from this thread, so the test waits up to 10 s for the args file.
  ASSERT_TRUE(WaitUntil([&] { return plat::PathExists(box.Path("/opt/fork/args")); }, 10000));
  std::vector<std::string> args;
  pid_t pid = 0;
  std::string stdinTarget;
  for (const std::string& line : SplitLines(box.ReadFile("/opt/fork/args"))) {
    if (line.rfind("arg=", 0) == 0) args.push_back(line.substr(4));
    if (line.rfind("pid=", 0) == 0) pid = std::stoi(line.substr(4));
    if (line.rfind("stdin=", 0) == 0) stdinTarget = line.substr(6);
  }
  EXPECT_EQ(args, (std::vector<std::string>{recorder, "OnlyForkInstallDependent=1", "HostLang=Deutsch",
                                            "HostVersion=1.2.3.9", "HostHwnd=4660"}));
  EXPECT_EQ(stdinTarget, "/dev/null");  // hidden: nothing to read from our terminal
  EXPECT_TRUE(Logged("[INFO] Fork install dependent: \n \"" + recorder +
                     "\" OnlyForkInstallDependent=1 HostLang=Deutsch HostVersion=1.2.3.9 HostHwnd=4660"));
  // Not our child: it can never be left as our zombie.
  ASSERT_GT(pid, 0);
  int status = 0;
  // WNOHANG returns -1 with ECHILD because the recorder's pid is not a child of this process.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // Nor is the process between us and it left behind unreaped.
  EXPECT_TRUE(WaitUntil([&] { return ZombieChildren() == zombiesBefore; }, 5000)) << ZombieChildren().size();
  // The pause leaves time for any second start to append its line before starts is checked for
  // exactly one.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(box.ReadFile("/opt/fork/starts"), "start\n");
}

TEST_F(TaskModelTest, RetryKeepsAVerifiedPackageAndResetsTheRest) {
  box.WriteFile("/p/setup.exe", "x");
  DownTask task = MakeTask(5, PT_DEPENDENT);
  task.wstrFullPath = plat::Utf8ToWide(box.Path("/p/setup.exe"));
  task.wstrMd5List = L"0123456789abcdef0123456789abcdea,0123456789abcdef0123456789abcdeb";
  task.wstrSpare = L"keep";
  task.nDownState = 3;
  task.nInstallState = 2;
  task.nInstallResult = 4;
  task.bRequired = false;
  task.llTotalSize = 9;
  Mgr().m_vecTasks = {task};
  // A matched MD5 marks task 5 as verified, so the retry below adds nothing to the engine and
  // resets only the install state.
  Mgr().OnMd5Matched(5);
  Mgr().RetryDownTask(5);
  EXPECT_TRUE(downloader->added.empty());
  EXPECT_EQ(Mgr().m_vecTasks[0].nInstallState, 0);
  EXPECT_EQ(Mgr().m_vecTasks[0].nDownState, 3);

  // Without the verified mark it is fetched again, as a required task from now on.
  Mgr().m_vecTasks = {task};
  // The reset clears the verified mark; a fresh downloader is installed afterwards so its added
  // list counts only this retry, and the manager owns it through the unique_ptr.
  Mgr().ResetForTesting();
  auto* fresh = new RecordingDownloader;
  Mgr().SetDownloaderManagerForTesting(std::unique_ptr<ns_KDL::IDownloaderManager>(fresh));
  Mgr().m_vecTasks = {task};
  Mgr().RetryDownTask(5);
  const DownTask& t = Mgr().m_vecTasks[0];
  EXPECT_EQ(fresh->added.size(), 1u);
  EXPECT_EQ(t.nDownState, 0);
  EXPECT_EQ(t.nInstallState, 0);
  EXPECT_EQ(t.nInstallResult, 0);
  // The retry clears the states, the result and the size and makes the task required, while the
  // MD5 list and the spare field are kept.
  EXPECT_EQ(t.llTotalSize, 0);
  EXPECT_TRUE(t.bRequired);
  EXPECT_EQ(t.wstrMd5List, L"0123456789abcdef0123456789abcdea,0123456789abcdef0123456789abcdeb");
  EXPECT_EQ(t.wstrSpare, L"keep");
}

TEST_F(TaskModelTest, TrackSummary) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  DownTask product = MakeTask(5, PT_PRODUCT);
  product.llTotalSize = 1000;
  product.llDownloadedSize = 1000;
  product.tDownStart = now - 100;
  product.tDownEnd = now - 50;
  product.tInstallStart = now - 40;
  product.tInstallEnd = now - 30;
  product.nDownState = 3;
  product.nInstallState = 3;
  product.wstrPackageVersion = L"1.2.3.4";
  product.wstrConfiguredVersion = L"1.2.3";
  DownTask net = MakeTask(kDotNetTaskId, PT_DOTNET);
  net.nDownState = 2;
  net.nDownError = 3;
  net.llDownloadedSize = 4000;
  net.tDownStart = now - 110;
  DownTask dep = MakeTask(77, PT_DEPENDENT);
  dep.tDownStart = now - 90;
  dep.tDownEnd = now - 60;
  Mgr().m_vecTasks = {net, product, dep};
  // With tasks present it returns true; an empty list returns false and still writes downtime 0.
  EXPECT_TRUE(Mgr().TrackSummary());
  TrackRecord& track = TrackRecord::Instance();
  EXPECT_EQ(track.Get("packagesize"), std::optional<std::string>("1000"));
  EXPECT_EQ(track.Get("installcode"), std::optional<std::string>("0"));
  // The version is taken from the package and the xml version from the configured one; the keys
  // are spelled as the track record expects.
  EXPECT_EQ(track.Get("prodcutver"), std::optional<std::string>("1.2.3.4"));
  EXPECT_EQ(track.Get("xmlprodcutver"), std::optional<std::string>("1.2.3"));
  EXPECT_EQ(track.Get("dotnetdownstate"), std::optional<std::string>("2"));
  EXPECT_EQ(track.Get("dotnetdowncode"), std::optional<std::string>("3"));
  // Downloads from the .NET start (now-110) to the latest end (now-50): 60 s, 5000 bytes.
  EXPECT_EQ(track.Get("downtime"), std::optional<std::string>("60"));
  // 5000 bytes (1000 + 4000, with the dependent at 0) over 60 s is 83.33, written as 83.
  EXPECT_EQ(track.Get("downspeed"), std::optional<std::string>("83"));
  // Install time is (now - 30) - (now - 40) = 10 s.
  EXPECT_EQ(track.Get("installtime"), std::optional<std::string>("10"));
  // The dependent's start time is kept in its own bound-task entry, under id 77.
  EXPECT_EQ(track.BoundTasks().at(77).downStart, now - 90);

  Mgr().m_vecTasks.clear();
  EXPECT_FALSE(Mgr().TrackSummary());
  EXPECT_EQ(track.Get("downtime"), std::optional<std::string>("0"));
}

}  // namespace
}  // namespace qevtest
