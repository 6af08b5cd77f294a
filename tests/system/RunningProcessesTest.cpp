/*
 * Tests that finding a program's running copies by path and then ending them works end to end,
 * driving real child processes started through SleepingCopy and reading the shared processes.log
 * to see what each call reported. GetRunningProcesses fills a RunningProcessList of held processes
 * and returns whether any matched. TerminateAllRunningProcesses ends and waits for each held
 * entry, logging every refusal with its errno. The tests run in that order, and each also tries
 * the cases between the two calls: empty lists, ids that are gone or reused, and processes owned
 * by another user.
 */
#include "system/RunningProcesses.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/ProcessList.h"
#include "shell/simpleLog.h"
#include "support/Sandbox.h"
#include "support/SleepingCopy.h"

namespace {

namespace fs = std::filesystem;

using qevtest::SleepingCopy;

// Converts each held entry's pid to uint32_t so lists compare directly with SleepingCopy::Id()
// values.
std::vector<uint32_t> Ids(const RunningProcessList& list) {
  std::vector<uint32_t> ids;
  for (const plat::HeldProcess& p : list) ids.push_back(static_cast<uint32_t>(p.Pid()));
  return ids;
}

// A list as a listing leaves it: each process held from now on.
RunningProcessList Held(std::initializer_list<pid_t> pids) {
  RunningProcessList list;
  for (pid_t pid : pids) list.push_back(plat::HeldProcess::Hold(pid));
  return list;
}

// Each test gets a fresh Sandbox and a log reset before and after, so log text from one test never
// satisfies another test's checks.
class RunningProcessesTest : public ::testing::Test {
 protected:
  qevtest::Sandbox box;

  void SetUp() override {
    simpleLog::ResetForTesting();
    simpleLog::Create("processes.log");
  }
  void TearDown() override { simpleLog::ResetForTesting(); }
  std::string LogText() const {
    const std::string file = box.LogFolder() + "processes.log";
    // Yields an empty string when no log file was written, so a call that logs nothing compares
    // equal to "".
    return fs::exists(file) ? box.ReadFile("/tmp/Corvane/QEV/processes.log") : std::string();
  }
  // Appending the newline makes the text match a whole line's end, so "terminated PID=[12]."
  // cannot be satisfied by a line for PID 123.
  bool Logged(const std::string& line) const { return LogText().find(line + "\n") != std::string::npos; }
  static std::string Id(pid_t pid) { return std::to_string(pid); }
};

// Two copies share one path and a third has another; the search must return exactly the two and
// ignore the third.
TEST_F(RunningProcessesTest, FindsEveryCopyOfTheProgramAndEndsThem) {
  SleepingCopy first(box, "/opt/Corvane/Lumen/lumen-agent");
  SleepingCopy second(box, "/opt/Corvane/Lumen/lumen-agent");
  SleepingCopy other(box, "/opt/Corvane/Other/other-agent");
  ASSERT_GT(first.Pid(), 0);
  ASSERT_GT(second.Pid(), 0);
  ASSERT_GT(other.Pid(), 0);

  RunningProcessList pids;
  ASSERT_TRUE(GetRunningProcesses(first.Path(), pids));
  const std::vector<uint32_t> ids = Ids(pids);
  // Compared as sets because the listing order is not fixed; the size check below catches an id
  // listed twice, which a set would hide.
  EXPECT_EQ((std::set<uint32_t>{first.Id(), second.Id()}), std::set<uint32_t>(ids.begin(), ids.end()));
  EXPECT_EQ(2u, pids.size());
  EXPECT_TRUE(Logged("[INFO] GetRunningProcesses, exePath=[" + first.Path() + "]"));
  for (const SleepingCopy* c : {&first, &second}) {
    EXPECT_TRUE(Logged("[INFO] GetRunningProcesses, found PID=[" + Id(c->Pid()) + "], path=[" + c->Path() + "]"));
  }
  EXPECT_TRUE(Logged("[INFO] GetRunningProcesses, found [2] matching processes."));
  // The unrelated program's path must never appear in the log, not even as a rejected candidate.
  EXPECT_EQ(std::string::npos, LogText().find(other.Path()));

  TerminateAllRunningProcesses(pids);
  for (const SleepingCopy* c : {&first, &second}) {
    EXPECT_TRUE(Logged("[INFO] TerminateAllRunningProcesses: terminated PID=[" + Id(c->Pid()) + "]."));
    // The call waited for them.
    EXPECT_TRUE(plat::IsProcessGone(c->Pid()));
  }
  // Ending the matched list leaves the non-matching copy running.
  EXPECT_FALSE(plat::IsProcessGone(other.Pid()));

  // The caller learns the outcome by asking again.
  EXPECT_FALSE(GetRunningProcesses(first.Path(), pids));
  // A search that finds nothing returns false and leaves the list empty.
  EXPECT_TRUE(pids.empty());
  EXPECT_TRUE(Logged("[INFO] GetRunningProcesses, found [0] matching processes."));
}

TEST_F(RunningProcessesTest, MatchesAPlainCaseSensitiveSubstring) {
  SleepingCopy agent(box, "/opt/Corvane/Lumen/lumen-agent");
  ASSERT_GT(agent.Pid(), 0);
  struct Case {
    std::string searched;
    bool found;
  };
  // Matching is a case-sensitive plain substring that must start at "/": the full path and
  // "/Corvane/Lumen/" match, while relative, empty, wrong-case, longer and wildcard texts do not.
  const Case cases[] = {
      {agent.Path(), true},
      {"/Corvane/Lumen/", true},
      // Relative and empty texts would match far more than one program: they find nothing.
      {"lumen-agent", false},
      {"n-ag", false},
      {"Corvane/Lumen/lumen-agent", false},
      {"", false},
      {"Lumen-Agent", false},
      {"/corvane/lumen/", false},
      {agent.Path() + "x", false},
      {agent.Path() + "/", false},
      {"lumen*agent", false},
      {"lumen.agent", false},
  };
  for (const Case& c : cases) {
    // Left-overs of an earlier call never survive.
    RunningProcessList pids = Held({4242, agent.Pid()});
    GetRunningProcesses(c.searched, pids);
    const std::vector<uint32_t> ids = Ids(pids);
    const bool found = std::find(ids.begin(), ids.end(), agent.Id()) != ids.end();
    EXPECT_EQ(c.found, found) << c.searched;
    EXPECT_EQ(ids.end(), std::find(ids.begin(), ids.end(), 4242u)) << c.searched;
  }
}

TEST_F(RunningProcessesTest, NeverListsTheInstallerItself) {
  SleepingCopy agent(box, "/opt/Corvane/Lumen/lumen-agent");
  ASSERT_GT(agent.Pid(), 0);
  const uint32_t self = static_cast<uint32_t>(getpid());
  // Neither the test's own executable path nor an empty text may list the running test process.
  for (const std::string& searched : {plat::OwnExePath(), std::string()}) {
    RunningProcessList pids;
    GetRunningProcesses(searched, pids);
    const std::vector<uint32_t> ids = Ids(pids);
    EXPECT_EQ(ids.end(), std::find(ids.begin(), ids.end(), self)) << searched;
  }
}

// For empty and relative texts, the list is cleared and the call returns false, so ending the
// result afterwards touches no process.
TEST_F(RunningProcessesTest, EmptyOrRelativeTextFindsNothingSoNothingIsEnded) {
  SleepingCopy agent(box, "/opt/Corvane/Lumen/lumen-agent");
  ASSERT_GT(agent.Pid(), 0);
  for (const std::string& searched : {std::string(), std::string("lumen-agent"), std::string("./lumen-agent")}) {
    RunningProcessList pids = Held({4242});
    EXPECT_FALSE(GetRunningProcesses(searched, pids)) << searched;
    EXPECT_TRUE(pids.empty()) << searched;
    TerminateAllRunningProcesses(pids);
    EXPECT_FALSE(plat::IsProcessGone(agent.Pid())) << searched;
  }
  EXPECT_TRUE(Logged("[INFO] GetRunningProcesses, found [0] matching processes."));
}

TEST_F(RunningProcessesTest, IdsThatCannotBeOpenedAreReportedAndSkipped) {
  SleepingCopy gone(box, "/opt/Corvane/Lumen/lumen-agent");
  SleepingCopy live(box, "/opt/Corvane/Lumen/lumen-agent");
  ASSERT_GT(gone.Pid(), 0);
  ASSERT_GT(live.Pid(), 0);
  // 0xFFFFFFFFu cast to pid_t is -1; 0 and -1 are mixed in with one id that will be gone by
  // termination time and one live id.
  const RunningProcessList listed = Held({gone.Pid(), 0, static_cast<pid_t>(0xFFFFFFFFu), live.Pid()});
  // It exits between the listing and the termination.
  plat::Terminate(gone.Pid());

  TerminateAllRunningProcesses(listed);
  const std::string log = LogText();
  // The exited one, and ids no single process has (kill would read them as process groups).
  const std::pair<std::string, int> refused[] = {{Id(gone.Pid()), ESRCH}, {"0", EINVAL}, {"-1", EINVAL}};
  for (const auto& [id, error] : refused) {
    EXPECT_TRUE(Logged("[ERROR] TerminateAllRunningProcesses: failed to open PID=[" + id + "], error=[" +
                       std::to_string(error) + "]."))
        << log;
  }
  // A refused id never also gets a "terminated" line.
  EXPECT_EQ(std::string::npos, log.find("terminated PID=[" + Id(gone.Pid()) + "]")) << log;
  // The ids after a failure are still handled.
  EXPECT_TRUE(Logged("[INFO] TerminateAllRunningProcesses: terminated PID=[" + Id(live.Pid()) + "]."));
  EXPECT_TRUE(plat::IsProcessGone(live.Pid()));
}

// An empty list writes no log line at all and ends nothing.
TEST_F(RunningProcessesTest, AnEmptyListDoesNothing) {
  SleepingCopy agent(box, "/opt/Corvane/Lumen/lumen-agent");
  ASSERT_GT(agent.Pid(), 0);
  TerminateAllRunningProcesses(RunningProcessList{});
  EXPECT_EQ("", LogText());
  EXPECT_FALSE(plat::IsProcessGone(agent.Pid()));
}

// Another user's processes can neither be read nor ended: run the calls as "nobody" in a
// forked copy of this test against a child of ours (root's). Needs root to change users.
TEST_F(RunningProcessesTest, OtherUsersProcessesAreNeitherListedNorEnded) {
  // Skipped rather than failed when not root, because only root can switch to another uid.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  SleepingCopy agent(box, "/opt/Corvane/Lumen/lumen-agent");
  ASSERT_GT(agent.Pid(), 0);
  // The child drops to uid/gid 65534 and reports back through its exit status, so the parent stays
  // root and can check that the agent survived.
  const pid_t runner = fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    // The gid is changed first, because once the uid is dropped the process may no longer change
    // its gid.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    RunningProcessList pids;
    const bool found = GetRunningProcesses(agent.Path(), pids);
    const int openError = plat::OpenForTerminate(agent.Pid());
    TerminateAllRunningProcesses(Held({agent.Pid()}));
    // Bits are ORed, so both failures together give 3; the 100 from the line above stays separate
    // from them.
    _exit((found ? 1 : 0) | (openError == EPERM ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(runner, waitpid(runner, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "1: listed, 2: not refused with EPERM, 100: no user change";
  EXPECT_FALSE(plat::IsProcessGone(agent.Pid()));
}

// Starts /bin/sleep with exactly the given id (clone3's set_tid, root only); -1 when the id
// cannot be had.
pid_t SleepWithId(pid_t wanted) {
  // The fields follow the kernel's clone_args order, and zero-initialising args leaves every
  // unused field 0.
  struct CloneArgs {
    uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls, set_tid, set_tid_size, cgroup;
  } args{};
  pid_t tid[1] = {wanted};
  // SIGCHLD as the exit signal makes the child reapable with waitpid like a forked child.
  args.exit_signal = SIGCHLD;
  args.set_tid = reinterpret_cast<uint64_t>(tid);
  // One entry in set_tid asks for exactly the pid in tid[0]; the call fails, setting errno, when
  // that id is taken or the caller lacks the privilege.
  args.set_tid_size = 1;
  const long pid = syscall(SYS_clone3, &args, sizeof(args));
  // clone3 returns 0 in the child, which becomes sleep; _exit keeps a failed exec from running the
  // parent's test code.
  if (pid == 0) {
    execl("/bin/sleep", "sleep", "120", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Any negative syscall result becomes -1, leaving errno for the caller to report.
  return pid > 0 ? static_cast<pid_t>(pid) : -1;
}

// The prompt stands between listing and ending: the listed program ends meanwhile and its
// id goes to an unrelated process, which must survive.
TEST_F(RunningProcessesTest, AProcessThatGotAListedIdIsNotEnded) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to choose a process id";
  SleepingCopy agent(box, "/opt/Corvane/Lumen/lumen-agent");
  ASSERT_GT(agent.Pid(), 0);
  // The list is taken while the agent is alive, as a real caller would take it before prompting
  // the user.
  RunningProcessList listed;
  ASSERT_TRUE(GetRunningProcesses(agent.Path(), listed));
  const pid_t id = agent.Pid();
  plat::Terminate(id);
  // The new process gets the agent's old id, so only the held entry, not the bare number, can tell
  // the two apart.
  const pid_t stranger = SleepWithId(id);
  if (stranger < 0) GTEST_SKIP() << "cannot reuse the id: " << std::strerror(errno);
  ASSERT_EQ(stranger, id);

  TerminateAllRunningProcesses(listed);
  // kill with signal 0 only tests existence, and WNOHANG returning 0 shows the stranger is still
  // running, not exited.
  EXPECT_EQ(0, kill(stranger, 0));
  int status = 0;
  EXPECT_EQ(0, waitpid(stranger, &status, WNOHANG)) << "the stranger was ended";
  EXPECT_TRUE(Logged("[ERROR] TerminateAllRunningProcesses: failed to open PID=[" + Id(id) + "], error=[" +
                     std::to_string(ESRCH) + "]."))
      << LogText();
  // The stranger is killed and reaped so no child outlives the test.
  kill(stranger, SIGKILL);
  waitpid(stranger, &status, 0);
}

}  // namespace
