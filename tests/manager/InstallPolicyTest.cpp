#include <gtest/gtest.h>

#include "manager/InstallJudge.h"
#include "manager/InstallPara.h"
#include "platform/Process.h"
#include "platform/TextConv.h"

namespace {

DownTask Task(int32_t id, int32_t type, bool startup, const std::wstring& name = L"", const std::wstring& exe = L"") {
  DownTask t;
  t.nTaskId = id;
  t.nType = type;
  t.bStartupProduct = startup;
  t.wstrProductName = name;
  t.wstrProductExe = exe;
  return t;
}

InstallParaInput Input() {
  InstallParaInput in;
  in.language = L"ENG";
  in.installPath = L"/opt";
  in.brand = L"Corvane";
  in.productName = L"Lumen";
  in.productExe = L"lumen";
  in.privacyPost = L"0";
  in.window = 0x3a0001;
  in.tempFolder = L"/tmp/";
  return in;
}

TEST(BuildInstallPara, CommandLinesByTaskType) {
  const std::wstring productHead =
      L"/VERYSILENT /NOPAGE /SUPPRESSMSGBOXES /LANG=ENG /LOG=\"/tmp/QEV-5.log\" /installpath:\"/opt/Corvane/Lumen/\" "
      L"/DIR=\"/opt/Corvane/Lumen/\" /QEVWIN=3A0001 /PID=5";
  struct Case {
    const char* name;
    DownTask task;
    std::function<void(InstallParaInput&, DownTask&)> setup;
    std::wstring cmd;
    std::wstring folder;
  } cases[] = {
      {"dotnet", Task(9876, PT_DOTNET, false), nullptr, L"/VERYSILENT /NOPAGE ", L""},
      {"product, plain", Task(5, PT_PRODUCT, true), nullptr, productHead, L"/opt/Corvane/Lumen/"},
      {"product, scene code", Task(5, PT_PRODUCT, true),
       [](InstallParaInput&, DownTask& t) { t.wstrSceneCode = L"s7"; }, productHead + L" /SCENE_CODE=s7",
       L"/opt/Corvane/Lumen/"},
      {"product, privacy mode", Task(5, PT_PRODUCT, true), [](InstallParaInput& in, DownTask&) { in.privacyPost = L"1"; },
       productHead + L" /POP_PRIVACY", L"/opt/Corvane/Lumen/"},
      {"product, token and clipboard", Task(5, PT_PRODUCT, true),
       [](InstallParaInput& in, DownTask& t) {
         t.wstrSetupArgs = L"tok1";
         in.clipboard = L"KEY123";
       },
       productHead + L" /TOKEN_PRODUCTINSTALL_ARG=tok1 KEY123", L"/opt/Corvane/Lumen/"},
      {"product, clipboard with blanks stays one argument", Task(5, PT_PRODUCT, true),
       [](InstallParaInput& in, DownTask&) { in.clipboard = L"KEY 1 /DIR=\"x\""; },
       productHead + L" \"KEY 1 /DIR=\\\"x\\\"\"", L"/opt/Corvane/Lumen/"},
      {"product, not the startup product", Task(5, PT_PRODUCT, false), nullptr,
       L"/VERYSILENT /NOPAGE /SUPPRESSMSGBOXES /LANG=ENG /LOG=\"/tmp/QEV-5.log\" /installpath:\"\" /DIR=\"\" "
       L"/QEVWIN=3A0001 /PID=5",
       L""},
      {"dependent, not startup", Task(44, PT_DEPENDENT, false, L"Tool", L"tool"), nullptr,
       L"/VERYSILENT /NOPAGE /LANG=ENG /LOG=\"/tmp/QEV-44.log\" /QEVWIN=3A0001 /PID=44", L""},
      {"dependent, startup, token", Task(44, PT_DEPENDENT, true, L"Tool", L"tool"),
       [](InstallParaInput&, DownTask& t) { t.wstrSetupArgs = L"a=b"; },
       L"/VERYSILENT /NOPAGE /LANG=ENG /LOG=\"/tmp/QEV-44.log\" /QEVWIN=3A0001 /PID=44 /installpath: "
       L"\"/opt/Corvane/Tool/\" /DIR=\"/opt/Corvane/Tool/\" /TOKEN_PRODUCTINSTALL_ARG=a=b",
       L"/opt/Corvane/Tool/"},
      {"dependent, startup, name that climbs out", Task(44, PT_DEPENDENT, true, L"../etc", L"tool"), nullptr,
       L"/VERYSILENT /NOPAGE /LANG=ENG /LOG=\"/tmp/QEV-44.log\" /QEVWIN=3A0001 /PID=44", L""},
      {"companion in a fork run", Task(10819, PT_DEPENDENT, false, L"Orbix"),
       [](InstallParaInput& in, DownTask&) {
         in.fork = true;
         in.hostInfoPath = L"/tmp/qev_fork_obx_1.txt";
       },
       L"/VERYSILENT /NOPAGE /LANG=ENG /LOG=\"/tmp/QEV-10819.log\" /QEVWIN=3A0001 /PID=10819 /NOTRUN "
       L"/HOSTINFOPATH=\"/tmp/qev_fork_obx_1.txt\"",
       L""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallParaInput in = Input();
    DownTask task = c.task;
    if (c.setup) c.setup(in, task);
    std::vector<DownTask> tasks{task};
    const InstallParaResult r = BuildInstallParaFor(tasks, in);
    EXPECT_EQ(plat::WideToUtf8(tasks[0].wstrInstallCmd), plat::WideToUtf8(c.cmd));
    EXPECT_EQ(plat::WideToUtf8(tasks[0].wstrInstallFolder), plat::WideToUtf8(c.folder));
    EXPECT_EQ(r.token, task.wstrSetupArgs);
  }
}

// Whatever the install folder, the brand, the server's values or the temporary folder hold,
// the setup reads each back as the one argument it was meant to be.
TEST(BuildInstallPara, EveryValueStaysOneArgument) {
  using Args = std::vector<std::string>;
  const std::wstring hostile = L"x\" /S /EVIL \"y";
  struct Case {
    const char* name;
    std::function<void(InstallParaInput&, DownTask&)> setup;
    int32_t type;
    Args want;
  } cases[] = {
      {"install folder", [&](InstallParaInput& in, DownTask&) { in.installPath = L"/opt/" + hostile + L"\\"; },
       PT_PRODUCT,
       {"/VERYSILENT", "/NOPAGE", "/SUPPRESSMSGBOXES", "/LANG=ENG", "/LOG=/tmp/QEV-5.log",
        "/installpath:/opt/x\" /S /EVIL \"y\\/Corvane/Lumen/", "/DIR=/opt/x\" /S /EVIL \"y\\/Corvane/Lumen/",
        "/QEVWIN=3A0001", "/PID=5"}},
      {"brand", [&](InstallParaInput& in, DownTask&) { in.brand = L"Cor\" EVIL=\"vane"; }, PT_PRODUCT,
       {"/VERYSILENT", "/NOPAGE", "/SUPPRESSMSGBOXES", "/LANG=ENG", "/LOG=/tmp/QEV-5.log",
        "/installpath:/opt/Cor\" EVIL=\"vane/Lumen/", "/DIR=/opt/Cor\" EVIL=\"vane/Lumen/", "/QEVWIN=3A0001",
        "/PID=5"}},
      {"product install argument, scene code, language", [&](InstallParaInput& in, DownTask& t) {
         t.wstrSetupArgs = L"a=1 /S";
         t.wstrSceneCode = hostile;
         in.language = L"EN G";
       },
       PT_PRODUCT,
       {"/VERYSILENT", "/NOPAGE", "/SUPPRESSMSGBOXES", "/LANG=EN G", "/LOG=/tmp/QEV-5.log",
        "/installpath:/opt/Corvane/Lumen/", "/DIR=/opt/Corvane/Lumen/", "/QEVWIN=3A0001", "/PID=5",
        "/SCENE_CODE=x\" /S /EVIL \"y", "/TOKEN_PRODUCTINSTALL_ARG=a=1 /S"}},
      {"temporary folder and host information", [&](InstallParaInput& in, DownTask&) {
         in.tempFolder = L"/tmp/" + hostile + L"/";
         in.fork = true;
         in.hostInfoPath = L"/tmp/" + hostile;
       },
       PT_DEPENDENT,
       {"/VERYSILENT", "/NOPAGE", "/LANG=ENG", "/LOG=/tmp/x\" /S /EVIL \"y/QEV-10819.log", "/QEVWIN=3A0001",
        "/PID=10819", "/NOTRUN", "/HOSTINFOPATH=/tmp/x\" /S /EVIL \"y"}},
      {"dependent folder", [&](InstallParaInput& in, DownTask& t) {
         in.installPath = L"/opt/" + hostile;
         t.bStartupProduct = true;
         t.wstrSetupArgs = L"\"";
       },
       PT_DEPENDENT,
       {"/VERYSILENT", "/NOPAGE", "/LANG=ENG", "/LOG=/tmp/QEV-10819.log", "/QEVWIN=3A0001", "/PID=10819",
        "/installpath:", "/opt/x\" /S /EVIL \"y/Corvane/Orbix/", "/DIR=/opt/x\" /S /EVIL \"y/Corvane/Orbix/",
        "/TOKEN_PRODUCTINSTALL_ARG=\""}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallParaInput in = Input();
    DownTask task = c.type == PT_PRODUCT ? Task(5, PT_PRODUCT, true) : Task(10819, PT_DEPENDENT, false, L"Orbix");
    c.setup(in, task);
    std::vector<DownTask> tasks{task};
    BuildInstallParaFor(tasks, in);
    EXPECT_EQ(plat::SplitCommandLine(plat::WideToUtf8(tasks[0].wstrInstallCmd)), c.want)
        << plat::WideToUtf8(tasks[0].wstrInstallCmd);
  }
}

TEST(BuildInstallPara, ProductInstallsIntoTheStartupDependentsFolder) {
  std::vector<DownTask> tasks{Task(5, PT_PRODUCT, false), Task(44, PT_DEPENDENT, true, L"Tool", L"tool"),
                              Task(45, PT_DEPENDENT, true, L"Last", L"last")};
  const InstallParaResult r = BuildInstallParaFor(tasks, Input());
  EXPECT_EQ(tasks[0].wstrInstallFolder, L"/opt/Corvane/Last/");  // the last startup dependent
  EXPECT_EQ(tasks[0].wstrProductExePath, L"/opt/Corvane/Last/lumen");
  EXPECT_EQ(tasks[2].wstrProductExePath, L"/opt/Corvane/Last/last");
  EXPECT_EQ(r.logLines, (std::vector<std::string>{"[INFO] BuildInstallPara, product startup=[0].",
                                                  "[INFO] BuildInstallPara dependent startup=[1].",
                                                  "[INFO] BuildInstallPara dependent startup=[1]."}));
}

// Names from the configurations become a folder and an executable below the install path;
// one that could leave it gives no folder or no executable rather than a path outside.
TEST(BuildInstallPara, UnsafeNamesNeverReachAPath) {
  struct Case {
    const char* name;
    std::wstring productName, productExe, dependentName, dependentExe;
    std::wstring productFolder, productExePath, dependentExePath;
  } cases[] = {
      {"safe names", L"Lumen", L"lumen", L"Tool", L"tool", L"/opt/Corvane/Lumen/", L"/opt/Corvane/Lumen/lumen",
       L"/opt/Corvane/Tool/tool"},
      {"executable climbs out", L"Lumen", L"../../usr/bin/x", L"Tool", L"..", L"/opt/Corvane/Lumen/", L"", L""},
      {"executable with a backslash", L"Lumen", L"bin\\x", L"Tool", L"sub/tool", L"/opt/Corvane/Lumen/", L"", L""},
      {"dot executable", L"Lumen", L".", L"Tool", L"", L"/opt/Corvane/Lumen/", L"", L""},
      {"folder names climb out", L"..", L"lumen", L"a/b", L"tool", L"", L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallParaInput in = Input();
    in.productName = c.productName;
    in.productExe = c.productExe;
    std::vector<DownTask> tasks{Task(5, PT_PRODUCT, true), Task(44, PT_DEPENDENT, true, c.dependentName, c.dependentExe)};
    BuildInstallParaFor(tasks, in);
    EXPECT_EQ(tasks[0].wstrInstallFolder, c.productFolder);
    EXPECT_EQ(tasks[0].wstrProductExePath, c.productExePath);
    EXPECT_EQ(tasks[1].wstrProductExePath, c.dependentExePath);
  }
}

TEST(InstallJudge, ExitCodeRegisteredVersionsVerifiedDotNetAttempts) {
  struct Case {
    int32_t taskId;
    int32_t exitCode;
    int32_t attempts;
    bool registered;
    std::vector<std::wstring> versions;
    std::wstring configured;
    std::wstring package;
    int32_t state;
    int32_t result;
    const char* log;
  } cases[] = {
      {5, 0, 0, false, {}, L"", L"", 3, 0, ""},
      {5, 4, 0, false, {}, L"1.2.3", L"", 2, 4, ""},
      {5, 4, 0, true, {L"1.2.3.45"}, L"1.2.3", L"", 3, 0,
       "[WARN] QevMgr InstallTask, product [5] found matching version [1.2.3.45] for target [1.2.3] despite error code "
       "[4]. Treating as success."},
      {5, 4, 0, true, {L"1.2.3.45"}, L"1.2.4", L"", 2, 4,
       "[WARN] QevMgr InstallTask, product [5] has [1] installed version(s) but none matches target [1.2.4], error "
       "code [4]. Treating as failed."},
      {5, 4, 0, true, {L"1.0", L"2.0.1.7"}, L"", L"2.0.1.7", 3, 0,
       "[WARN] QevMgr InstallTask, product [5] found matching version [2.0.1.7] for target [2.0.1.7] despite error "
       "code [4]. Treating as success."},
      {5, 4, 0, true, {L"1.0"}, L"", L"", 2, 4,
       "[WARN] QevMgr InstallTask, product [5] has [1] installed version(s) but none matches target [], error code "
       "[4]. Treating as failed."},
      {9876, 1, 1, false, {}, L"", L"", 2, 1, ""},
      {9876, 1, 2, false, {}, L"", L"", 3, 0, ""},
      {5, -1, 3, false, {}, L"", L"", 2, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.taskId << " exit " << c.exitCode << " attempts " << c.attempts);
    JudgeInput in;
    in.taskId = c.taskId;
    in.exitCode = c.exitCode;
    in.installAttempts = c.attempts;
    in.registered = c.registered;
    in.installedVersions = c.versions;
    in.configuredVersion = c.configured;
    in.packageVersion = c.package;
    const JudgeResult r = JudgeInstall(in);
    EXPECT_EQ(r.installState, c.state);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.logLine, c.log);
  }
}

TEST(InstallJudge, Texts) {
  EXPECT_STREQ(SetupExitCodeText(-1), "Installer failed to launch (process not created).");
  EXPECT_STREQ(SetupExitCodeText(0), "");
  EXPECT_STREQ(SetupExitCodeText(4), "A fatal error occurred during the actual installation process.");
  EXPECT_STREQ(SetupExitCodeText(9), "Unknown error code.");
  EXPECT_STREQ(ShellResultText(33), "");
  EXPECT_STREQ(ShellResultText(2), "The specified file was not found.");
  EXPECT_STREQ(ShellResultText(4), "Unknown error");
  EXPECT_EQ(SetupLogPath(L"/tmp", 5), L"/tmp/QEV-5.log");
}

}  // namespace
