/*
 * Tests the process helpers. These split a command line into arguments in narrow and wide form and
 * spawn children with an output file, a working folder, an already-open program file or a drop to
 * the desktop user. They also wait with and without a time limit, terminate, run a hidden command
 * line, decide administrator rights and hand web addresses to xdg-open. One split table serves
 * both string widths, so both must follow the same rules. RunToEnd pairs Spawn with an unlimited
 * WaitForExit, and OurChildren scans /proc so tests can confirm no child is left behind.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/TextConv.h"
#include "platform/WebAddress.h"
#include "support/Sandbox.h"
#include "support/ScopedEnv.h"
#include "support/WaitUntil.h"

namespace {

using Args = std::vector<std::string>;

using qevtest::ScopedEnv;

// Process ids (running or zombie) whose parent is this process.
std::set<pid_t> OurChildren() {
  std::set<pid_t> out;
  const pid_t self = getpid();
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // Only all-digit names under /proc are processes; entries such as self are skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields are read after the last ')', since the command name may contain spaces or
    // parentheses; the state comes first and the parent id second.
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(paren + 1));
    std::string state;
    long ppid = 0;
    if (rest >> state >> ppid && ppid == self) out.insert(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

struct SplitCase {
  const char* line;
  Args want;
};

const std::vector<SplitCase>& SplitCases() {
  static const std::vector<SplitCase> cases = {
      {"", {}},
      {"   \t ", {}},
      {"a b c", {"a", "b", "c"}},
      {"  a \t  b  ", {"a", "b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"\"\" \"\"", {"", ""}},
      {"\"unterminated arg", {"unterminated arg"}},
      {"\"a\"b\"c d\"", {"abc d"}},
      {"a\"\"b", {"ab"}},
      // "" inside a quoted part is a literal quote and the part goes on.
      {"\"a\"\"b\"", {"a\"b"}},
      {"\"a\"\"b c\"", {"a\"b c"}},
      {"\"\"\"", {"\""}},
      {"\"\"\"\"", {"\""}},
      {"\"\"\"\" x", {"\"", "x"}},
      // Backslashes are literal unless a quote follows them.
      {"a\\b", {"a\\b"}},
      {"a\\\\b", {"a\\\\b"}},
      {"\\\\server\\share\\", {"\\\\server\\share\\"}},
      {"a\\", {"a\\"}},
      {"C:\\Program Files\\x", {"C:\\Program", "Files\\x"}},
      // 2n+1 backslashes and a quote: n backslashes and a literal quote.
      {"\\\"a", {"\"a"}},
      {"a\\\\\\\"b", {"a\\\"b"}},
      {"\"C:\\dir\\\" next", {"C:\\dir\" next"}},
      // 2n backslashes and a quote: n backslashes, and the quote groups.
      {"\"a\\\\\" b", {"a\\", "b"}},
      {"a\\\\\\\\\"b c\"", {"a\\\\b c"}},
      {"\"a\\\\\\\\\"", {"a\\\\"}},
      {"\"a\\\\\"\"b\"", {"a\\\"b"}},
      {"Key=Value \"HostLang=Chinese (Simplified)\" OnlyForkInstallDependent=1",
       {"Key=Value", "HostLang=Chinese (Simplified)", "OnlyForkInstallDependent=1"}},
      {"setup.exe /S /D=\"C:\\Program Files\\Demo\\\\\"", {"setup.exe", "/S", "/D=C:\\Program Files\\Demo\\"}},
      {"\"\xc3\x9cn\xc3\xaf c\xc3\xb6" "d\xc3\xa9\" \xe4\xb8\xad", {"\xc3\x9cn\xc3\xaf c\xc3\xb6" "d\xc3\xa9", "\xe4\xb8\xad"}},
  };
  return cases;
}

TEST(SplitCommandLine, NarrowTable) {
  for (const SplitCase& c : SplitCases()) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(plat::SplitCommandLine(std::string(c.line)), c.want);
  }
}

TEST(SplitCommandLine, WideTable) {
  for (const SplitCase& c : SplitCases()) {
    SCOPED_TRACE(c.line);
    std::vector<std::wstring> want;
    // The expected arguments pass through the same Utf8ToWide as the line, so every row is checked
    // again on wide strings.
    for (const std::string& a : c.want) want.push_back(plat::Utf8ToWide(a));
    EXPECT_EQ(plat::SplitCommandLine(plat::Utf8ToWide(c.line)), want);
  }
}

// Spawns argv and waits with no time limit (-1), returning the exit code. A failed spawn gives
// -1000 and a failed wait gives -2000, values that neither a normal exit nor the -1 of a signal
// death produces.
int RunToEnd(const Args& argv, const plat::SpawnOptions& options = {}) {
  const pid_t pid = plat::Spawn(argv, options);
  if (pid <= 0) return -1000;
  int code = -2;
  if (!plat::WaitForExit(pid, -1, code)) return -2000;
  return code;
}

TEST(Spawn, ExitCodesReachTheWaiter) {
  struct Case {
    const char* script;
    int code;
  };
  const Case cases[] = {
      {"exit 0", 0}, {"exit 1", 1}, {"exit 3", 3}, {"exit 255", 255}, {"kill -9 $$", -1}, {"kill -TERM $$", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(RunToEnd({"sh", "-c", c.script}), c.code);
  }
}

TEST(Spawn, WaitWithTimeoutReturnsWhenTheChildEnds) {
  const pid_t pid = plat::Spawn({"sh", "-c", "exit 7"});
  ASSERT_GT(pid, 0);
  int code = 0;
  EXPECT_TRUE(plat::WaitForExit(pid, 20000, code));
  EXPECT_EQ(code, 7);
}

TEST(Spawn, MissingProgramFails) {
  EXPECT_EQ(plat::Spawn({}), -1);
  EXPECT_EQ(plat::Spawn({""}), -1);
  EXPECT_EQ(plat::Spawn({"qev-no-such-program-anywhere"}), -1);
  EXPECT_EQ(plat::Spawn({"/no/such/dir/prog"}), -1);
}

TEST(Spawn, HiddenChildReadsEndOfFileAtOnce) {
  qevtest::Sandbox box;
  plat::SpawnOptions o;
  o.stdoutPath = box.Path("out.txt");
  // cat returns at once only when the child's standard input is already at end of file; otherwise
  // this run would hang.
  ASSERT_EQ(RunToEnd({"sh", "-c", "cat; echo done"}, o), 0);
  EXPECT_EQ(box.ReadFile("out.txt"), "done\n");
}

TEST(Spawn, OutputFileCollectsStdoutAndStderrAndIsAppended) {
  qevtest::Sandbox box;
  box.WriteFile("out.txt", "before\n");
  plat::SpawnOptions o;
  o.stdoutPath = box.Path("out.txt");
  ASSERT_EQ(RunToEnd({"sh", "-c", "echo out; echo err 1>&2"}, o), 0);
  ASSERT_EQ(RunToEnd({"sh", "-c", "echo again"}, o), 0);
  // The file is opened for appending, so the earlier line survives, standard error lands in the
  // same file and the second run adds after the first.
  EXPECT_EQ(box.ReadFile("out.txt"), "before\nout\nerr\nagain\n");
}

TEST(Spawn, WorkingFolder) {
  qevtest::Sandbox box;
  box.WriteFile("work/marker", "");
  plat::SpawnOptions o;
  o.workingDir = box.Path("work");
  o.stdoutPath = box.Path("out.txt");
  ASSERT_EQ(RunToEnd({"sh", "-c", "ls"}, o), 0);
  EXPECT_EQ(box.ReadFile("out.txt"), "marker\n");

  o.workingDir = box.Path("missing");
  // A working folder that does not exist makes Spawn return -1.
  EXPECT_EQ(plat::Spawn({"true"}, o), -1);
}

TEST(Spawn, NeverEndingChildIsTimedOutAndTerminated) {
  const pid_t pid = plat::Spawn({"sleep", "30"});
  ASSERT_GT(pid, 0);
  int code = 0;
  // A timeout returns false and leaves the child running, so the following wait with 0 still finds
  // it alive.
  EXPECT_FALSE(plat::WaitForExit(pid, 300, code));
  EXPECT_FALSE(plat::WaitForExit(pid, 0, code));
  plat::Terminate(pid);
  // Reaped: nothing is left to wait for.
  int status;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Spawn, TerminateIgnoresNonPositiveIds) {
  plat::Terminate(0);
  plat::Terminate(-1);
  int code = 5;
  // WaitForExit treats id 0 as already ended and reports code -1.
  EXPECT_TRUE(plat::WaitForExit(0, 10, code));
  EXPECT_EQ(code, -1);
}

TEST(Spawn, WaitsForAProcessThatIsNotOurChild) {
  // sh starts sleep in the background and ends: the sleep is not our child.
  qevtest::Sandbox box;
  plat::SpawnOptions o;
  o.stdoutPath = box.Path("pid");
  // $! is the background sleep's id, written to the output file; sh then exits, so the sleep's
  // parent is no longer this process.
  ASSERT_EQ(RunToEnd({"sh", "-c", "sleep 30 >/dev/null 2>&1 & echo $!"}, o), 0);
  const pid_t grandchild = static_cast<pid_t>(std::stoi(box.ReadFile("pid")));
  ASSERT_GT(grandchild, 0);
  int code = 0;
  // The sleep is not our child, so waitpid cannot collect it. WaitForExit must still time out
  // while it runs, then return true with -1 once SIGKILL ends it.
  EXPECT_FALSE(plat::WaitForExit(grandchild, 200, code));
  kill(grandchild, SIGKILL);
  EXPECT_TRUE(plat::WaitForExit(grandchild, 20000, code));
  EXPECT_EQ(code, -1);
}

// Started through its open file, a program runs as it was when opened, whatever its path
// names by then (a user may swap the file in a folder of theirs).
TEST(Spawn, ThroughAnOpenProgramFile) {
  qevtest::Sandbox box;
  const std::string program = box.Path("prog");
  std::filesystem::copy_file("/bin/sh", program);
  // The descriptor is opened before the swap, so it keeps the shell's file even after the rename
  // puts /bin/false at the same path.
  const plat::UniqueFd image(open(program.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(image.Valid());
  std::filesystem::copy_file("/bin/false", box.Path("swapped"));
  std::filesystem::rename(box.Path("swapped"), program);
  // Both the waited and the detached start must use imageFd; had the program run by path it would
  // be /bin/false, which prints nothing.
  for (bool detached : {false, true}) {
    SCOPED_TRACE(detached ? "detached" : "waited");
    const std::string out = box.Path(detached ? "detached.txt" : "waited.txt");
    plat::SpawnOptions o;
    o.imageFd = image.Get();
    o.stdoutPath = out;
    const std::vector<std::string> argv = {program, "-c", "echo ran; echo end"};
    if (detached) {
      ASSERT_TRUE(plat::SpawnDetached(argv, o));
    } else {
      ASSERT_EQ(RunToEnd(argv, o), 0);
    }
    // A detached child may finish after SpawnDetached returns, so the file is polled until it
    // holds both lines. ReadFile takes a path inside the sandbox, hence the root prefix is cut
    // off.
    EXPECT_TRUE(qevtest::WaitUntil([&] { return std::ifstream(out).good() && box.ReadFile(out.substr(box.Root().size())) == "ran\nend\n"; }, 10000));
  }
}

TEST(RunHiddenWithTimeout, ResultFollowsTheExitCode) {
  struct Case {
    const char* line;
    bool ok;
    int code;
  };
  // A line that cannot start a program (an unknown name, empty or blank) gives false with code -1.
  // A program that runs gives false for any non-zero exit and passes that code through.
  const Case cases[] = {
      {"sh -c \"exit 0\"", true, 0},
      {"sh -c \"exit 5\"", false, 5},
      {"sh -c \"test 'a b' = 'a b'\"", true, 0},
      {"true", true, 0},
      {"false", false, 1},
      {"qev-no-such-program-anywhere --x", false, -1},
      {"", false, -1},
      {"   ", false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    int code = -99;
    EXPECT_EQ(plat::RunHiddenWithTimeout(c.line, 20000, &code), c.ok);
    EXPECT_EQ(code, c.code);
  }
  // The exit-code pointer may be left out.
  EXPECT_TRUE(plat::RunHiddenWithTimeout("true", 20000));
}

TEST(RunHiddenWithTimeout, EndsAProgramThatNeverExits) {
  int code = 0;
  // The time limit ends the sleep, and the run then counts as failed with code -1.
  EXPECT_FALSE(plat::RunHiddenWithTimeout("sleep 30", 300, &code));
  EXPECT_EQ(code, -1);
}

TEST(RunHiddenWithTimeout, QuotedArgumentsArriveWhole) {
  qevtest::Sandbox box;
  const std::string script = box.Path("args.sh");
  box.WriteFile("args.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$0.out\"\n");
  chmod(script.c_str(), 0755);
  // The quoted script path, a quoted argument with a space, an escaped quote and an empty quoted
  // pair must arrive as exactly three arguments. The script brackets each one, so the empty
  // argument shows as [].
  ASSERT_TRUE(plat::RunHiddenWithTimeout("\"" + script + "\" \"a b\" c\\\"d \"\"", 20000));
  EXPECT_EQ(box.ReadFile("args.sh.out"), "[a b][c\"d][]");
}

TEST(SpawnAsDesktopUser, WithoutSudoVariablesRunsAsUs) {
  qevtest::Sandbox box;
  ScopedEnv uid("SUDO_UID", nullptr);
  ScopedEnv gid("SUDO_GID", nullptr);
  plat::SpawnOptions o;
  o.dropToDesktopUser = true;
  o.stdoutPath = box.Path("id.txt");
  ScopedEnv pkexec("PKEXEC_UID", nullptr);
  // With SUDO_UID, SUDO_GID and PKEXEC_UID all unset there is nobody to drop to.
  if (geteuid() == 0) {
    // Root with nobody to run it for starts nothing.
    EXPECT_EQ(plat::Spawn({"id", "-u"}, o), -1);
    return;
  }
  ASSERT_EQ(RunToEnd({"id", "-u"}, o), 0);
  // A caller that is not root simply runs as itself.
  EXPECT_EQ(box.ReadFile("id.txt"), std::to_string(geteuid()) + "\n");
}

TEST(SpawnAsDesktopUser, DropsToSudoIds) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  qevtest::Sandbox box;
  box.WriteFile("shared/.keep", "");
  const std::string shared = box.Path("shared");
  // The output file is created after the drop, so its folder must be writable by the target ids;
  // the owner of the file then shows who created it.
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  ScopedEnv uid("SUDO_UID", "65534");
  ScopedEnv gid("SUDO_GID", "65534");
  ScopedEnv user("SUDO_USER", nullptr);
  plat::SpawnOptions o;
  o.dropToDesktopUser = true;
  o.workingDir = shared;
  o.stdoutPath = shared + "/id.txt";
  ASSERT_EQ(RunToEnd({"sh", "-c", "id -u; id -g; id -G"}, o), 0);
  // id -G printing only the one group shows that supplementary groups were replaced as well as uid
  // and gid.
  EXPECT_EQ(box.ReadFile("shared/id.txt"), "65534\n65534\n65534\n");
  struct stat st;
  ASSERT_EQ(stat((shared + "/id.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);

  // Without the flag the same variables change nothing.
  o.dropToDesktopUser = false;
  o.stdoutPath = box.Path("root.txt");
  ASSERT_EQ(RunToEnd({"id", "-u"}, o), 0);
  EXPECT_EQ(box.ReadFile("root.txt"), "0\n");
}

TEST(SpawnAsDesktopUser, UnusableOutputFileAfterTheDropFails) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  qevtest::Sandbox box;
  box.WriteFile("private/.keep", "");
  ASSERT_EQ(chmod(box.Path("private").c_str(), 0700), 0);
  ScopedEnv uid("SUDO_UID", "65534");
  ScopedEnv gid("SUDO_GID", "65534");
  plat::SpawnOptions o;
  o.dropToDesktopUser = true;
  o.stdoutPath = box.Path("private/out.txt");
  EXPECT_EQ(plat::Spawn({"true"}, o), -1);
  // The private folder is 0700 and owned by root, so after the drop the file cannot be created;
  // Spawn fails and no file appears.
  EXPECT_FALSE(std::ifstream(box.Path("private/out.txt")).good());
}

TEST(IsAdministrator, SandboxOwnedByUs) {
  qevtest::Sandbox box;
  // While a sandbox is present, IsAdministrator follows who owns the sandbox root.
  EXPECT_TRUE(plat::IsAdministrator());
}

TEST(IsAdministrator, SandboxOwnedBySomeoneElse) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to chown the sandbox";
  qevtest::Sandbox box;
  // Giving the root away makes the answer false, and giving it back makes it true again within the
  // same process.
  ASSERT_EQ(chown(box.Root().c_str(), 65534, 65534), 0);
  EXPECT_FALSE(plat::IsAdministrator());
  ASSERT_EQ(chown(box.Root().c_str(), 0, 0), 0);
  EXPECT_TRUE(plat::IsAdministrator());
}

TEST(IsAdministrator, WithoutSandboxItIsTheEffectiveUser) {
  // With QEV_SYSROOT unset there is no sandbox, and the answer is whether the effective user is
  // root.
  ScopedEnv root("QEV_SYSROOT", nullptr);
  EXPECT_EQ(plat::IsAdministrator(), geteuid() == 0);
}

TEST(OpenWithDesktop, StartsXdgOpenWithoutLeavingAChild) {
  qevtest::Sandbox box;
  // The script placed first on PATH writes its first argument to a temporary file and then renames
  // it, so the poller below never reads a half-written record.
  box.WriteFile("bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.opened\"\n");
  ASSERT_EQ(chmod(box.Path("bin/xdg-open").c_str(), 0755), 0);
  ScopedEnv path("PATH", (box.Path("bin") + ":/usr/bin:/bin").c_str());
  ScopedEnv uid("SUDO_UID", nullptr);
  ScopedEnv gid("SUDO_GID", nullptr);
  // As root the opener runs as the desktop user, who writes its record beside it.
  ScopedEnv pkexec("PKEXEC_UID", geteuid() == 0 ? "65534" : nullptr);
  // The folder is opened to everyone so the opener can write its record there even when it runs as
  // another user.
  ASSERT_EQ(chmod(box.Path("bin").c_str(), 0777), 0);

  const std::set<pid_t> before = OurChildren();
  ASSERT_TRUE(plat::OpenWithDesktop("https://example.invalid/a b?x=1&y=2"));
  // No child of ours is left to reap, now or later.
  EXPECT_EQ(OurChildren(), before);

  const std::string opened = box.Path("bin/xdg-open.opened");
  // The opener runs on its own, so its record is awaited for up to 20 seconds (2000 tries of 10
  // ms).
  for (int i = 0; i < 2000 && !std::ifstream(opened).good(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(box.ReadFile("bin/xdg-open.opened"), "https://example.invalid/a b?x=1&y=2");
}

// The opener takes no "--", so nothing that is not a web page, or reads as an option, reaches it.
TEST(OpenWithDesktop, OnlyWebAddresses) {
  struct Case {
    const char* address;
    bool web;
  };
  // Accepted addresses are http or https with a host, even with a space in the path. Rejected ones
  // include an empty host, a host or whole argument starting with '-', a port with a letter and an
  // unclosed bracket. So are other schemes, a bare host name, and a newline or space outside the
  // path.
  const Case cases[] = {
      {"http://example.test/", true},        {"HTTPS://Example.test:8443/a?b#c", true},
      {"https://user@example.test/", true},  {"http://127.0.0.1/", true},
      {"http://[::1]:8080/x", true},         {"https://example.test/a b", true},
      {"file:///etc/passwd", false},         {"smb://server/share", false},
      {"-x", false},                         {"--help", false},
      {"http://", false},                    {"https://", false},
      {"http:///etc/passwd", false},         {"https://:80/", false},
      {"https://-x.test/", false},           {"http://a.test:8o/", false},
      {"http://[::1/", false},               {"javascript:alert(1)", false},
      {"mailto:a@b.test", false},            {"example.test", false},
      {"http://a.test/\nb", false},          {"http://a b.test/", false},
      {"", false},
  };
  qevtest::Sandbox box;
  box.WriteFile("bin/xdg-open", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(chmod(box.Path("bin/xdg-open").c_str(), 0755), 0);
  ScopedEnv path("PATH", (box.Path("bin") + ":/usr/bin:/bin").c_str());
  ScopedEnv pkexec("PKEXEC_UID", geteuid() == 0 ? "65534" : nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // IsWebAddress and OpenWithDesktop must agree on every address, and the opener is started only
    // for accepted ones.
    EXPECT_EQ(plat::IsWebAddress(c.address), c.web);
    EXPECT_EQ(plat::OpenWithDesktop(c.address), c.web);
  }
}

TEST(OpenWithDesktop, FailsWithoutXdgOpen) {
  qevtest::Sandbox box;
  box.WriteFile("empty/.keep", "");
  ScopedEnv path("PATH", box.Path("empty").c_str());
  // With PATH holding only an empty folder, no xdg-open can be found and the call fails.
  EXPECT_FALSE(plat::OpenWithDesktop("https://example.invalid/"));
}

}  // namespace
