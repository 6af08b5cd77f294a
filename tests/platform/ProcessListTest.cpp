/*
 * Exercises the process listing, executable-path and termination helpers against real children
 * that SleepingCopy starts from a copied program inside a Sandbox. The tests list ids and read a
 * child's program path, including after its file is deleted or replaced. They also end a child and
 * confirm it was reaped, and check how zombies and ids such as 0 or negatives are treated. StateOf
 * and IsOurUnreapedZombie inspect a process through /proc and waitid without changing its state,
 * so each test can see what the helper under test did and nothing else.
 */
#include "platform/ProcessList.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/Folders.h"
#include "platform/Process.h"
#include "support/Sandbox.h"
#include "support/SleepingCopy.h"
#include "support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;

using qevtest::SleepingCopy;

// Returns the one-letter state field of /proc/<pid>/stat, or '?' when the file cannot be read or
// is cut short. The search starts at the last ')' because the command name in parentheses may
// itself contain ')'. The state follows that parenthesis after one space, hence paren + 2.
char StateOf(pid_t pid) {
  std::string stat;
  if (!plat::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", stat)) return '?';
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

// An ended child of ours that nobody has waited for yet; looked at without reaping it.
bool IsOurUnreapedZombie(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the child waitable, so this check does not reap it. WNOHANG makes the call
  // return at once, and si_pid stays 0 while no such child has ended.
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

TEST(ProcessList, ListsOurselvesAndOurChildren) {
  qevtest::Sandbox box;
  SleepingCopy child(box, "/opt/Lumen/lumen");
  ASSERT_GT(child.Pid(), 0);
  const std::vector<pid_t> ids = plat::ListProcessIds();
  EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), getpid()));
  EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), child.Pid()));
  EXPECT_TRUE(std::all_of(ids.begin(), ids.end(), [](pid_t id) { return id > 0; }));
}

TEST(ProcessList, ReadsTheProgramOfOurselvesAndOfAChild) {
  qevtest::Sandbox box;
  SleepingCopy child(box, "/opt/Lumen Suite/bin/lumen-agent");
  std::string path;
  ASSERT_TRUE(plat::ReadExecutablePath(child.Pid(), path));
  EXPECT_EQ(child.Path(), path);
  ASSERT_TRUE(plat::ReadExecutablePath(getpid(), path));
  EXPECT_EQ(plat::OwnExePath(), path);
}

// What happens to the program file while it runs, and the path that is read back.
struct ChangedFileCase {
  const char* name;
  enum { Kept, Deleted, Replaced } change;
  const char* expected;  // file name read back
};

TEST(ProcessList, ProgramPathAfterTheFileChanges) {
  const ChangedFileCase cases[] = {
      {"lumen", ChangedFileCase::Kept, "lumen"},
      {"lumen", ChangedFileCase::Deleted, "lumen"},
      {"lumen", ChangedFileCase::Replaced, "lumen"},
      // A name that itself ends like the kernel's mark keeps it while the file is there.
      {"lumen (deleted)", ChangedFileCase::Kept, "lumen (deleted)"},
      {"lumen (deleted)", ChangedFileCase::Deleted, "lumen (deleted)"},
  };
  // Each case gets a fresh sandbox and child, so one case's removal or rename cannot affect the
  // next.
  for (const ChangedFileCase& c : cases) {
    qevtest::Sandbox box;
    SleepingCopy child(box, std::string("/opt/Lumen/") + c.name);
    ASSERT_GT(child.Pid(), 0) << c.name;
    if (c.change == ChangedFileCase::Deleted) {
      ASSERT_EQ(0, std::remove(child.Path().c_str()));
    } else if (c.change == ChangedFileCase::Replaced) {
      const std::string fresh = child.Path() + ".new";
      // Copying and then renaming swaps the directory entry in one step, while the running child
      // keeps the file it was started from.
      fs::copy_file("/bin/sleep", fresh);
      fs::rename(fresh, child.Path());
    }
    std::string path;
    ASSERT_TRUE(plat::ReadExecutablePath(child.Pid(), path)) << c.name;
    // The expected path is built from the child's own folder, so the cases differ only in the file
    // name. A deleted file must come back without the kernel's " (deleted)" suffix, and a name
    // that already ends that way must keep it.
    EXPECT_EQ(fs::path(child.Path()).parent_path().string() + "/" + c.expected, path)
        << c.name << " change " << c.change;
  }
}

TEST(ProcessList, EndsAChildAndSeesItGone) {
  qevtest::Sandbox box;
  SleepingCopy child(box, "/opt/Lumen/lumen");
  EXPECT_EQ(0, plat::OpenForTerminate(child.Pid()));
  EXPECT_FALSE(plat::IsProcessGone(child.Pid()));
  int err = -1;
  ASSERT_TRUE(plat::TerminateProcess(child.Pid(), err));
  EXPECT_EQ(0, err);
  EXPECT_TRUE(qevtest::WaitUntil([&] { return plat::IsProcessGone(child.Pid()); }));
  // Gone means reaped: no zombie is left for anybody to wait for.
  errno = 0;
  int status = 0;
  // ECHILD shows the helper reaped the child rather than only signalling it.
  EXPECT_EQ(-1, waitpid(child.Pid(), &status, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
  std::string path;
  EXPECT_FALSE(plat::ReadExecutablePath(child.Pid(), path));
  EXPECT_EQ(ESRCH, plat::OpenForTerminate(child.Pid()));
  EXPECT_FALSE(plat::TerminateProcess(child.Pid(), err));
  EXPECT_EQ(ESRCH, err);
}

TEST(ProcessList, AZombieChildCountsAsEndedAndIsReaped) {
  const pid_t pid = plat::Spawn({"/bin/true"});
  ASSERT_GT(pid, 0);
  // Nothing waits for /bin/true here, so it stays in state 'Z' until someone does.
  ASSERT_TRUE(qevtest::WaitUntil([&] { return StateOf(pid) == 'Z'; }));
  std::string path;
  EXPECT_FALSE(plat::ReadExecutablePath(pid, path));
  ASSERT_TRUE(IsOurUnreapedZombie(pid));
  // OpenForTerminate reports ESRCH for the zombie and also reaps it, which the next check
  // confirms.
  EXPECT_EQ(ESRCH, plat::OpenForTerminate(pid));
  EXPECT_FALSE(IsOurUnreapedZombie(pid));
  EXPECT_TRUE(plat::IsProcessGone(pid));
}

TEST(ProcessList, IdsThatNameNoSingleProcessAreRefused) {
  // kill would read them as process groups (or every process, for -1).
  for (const pid_t id : {0, -1, -2, -getpid()}) {
    std::string path;
    EXPECT_FALSE(plat::ReadExecutablePath(id, path)) << id;
    EXPECT_EQ(EINVAL, plat::OpenForTerminate(id)) << id;
    int err = 0;
    EXPECT_FALSE(plat::TerminateProcess(id, err)) << id;
    EXPECT_EQ(EINVAL, err) << id;
    EXPECT_TRUE(plat::IsProcessGone(id)) << id;
  }
}

}  // namespace
