// Programs meant for the desktop user run as that user, never as root, and hold none of our
// descriptors. Tests run as root; uid 65534 (nobody, group nogroup) exists.
#include "platform/DesktopUser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "support/Sandbox.h"
#include "support/ScopedEnv.h"
#include "support/WaitUntil.h"

namespace {

using qevtest::ScopedEnv;

// Accepts plain decimal from 1 to 4294967294; refuses 0 however written, signs, surrounding
// spaces, trailing text, hex, 4294967295 and anything larger, and an unset (null) value.
TEST(ParseUserId, RefusesRootAndGarbage) {
  struct Case {
    const char* text;
    long want;  // -1: refused
  };
  const Case cases[] = {
      {"1000", 1000},         {"65534", 65534},      {"4294967294", 4294967294L},
      {nullptr, -1},          {"", -1},              {"0", -1},
      {"00", -1},             {"-1", -1},            {"-65534", -1},
      {"+1000", -1},          {" 1000", -1},         {"1000 ", -1},
      {"1000x", -1},          {"abc", -1},           {"0x10", -1},
      {"4294967295", -1},     {"4294967296", -1},    {"18446744073709551617", -1},
      {"99999999999999999999999", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    // Compared only when parsing succeeds.
    unsigned long got = 0;
    const bool ok = plat::ParseUserId(c.text, got);
    EXPECT_EQ(ok, c.want >= 0);
    if (ok) {
      EXPECT_EQ(static_cast<long>(got), c.want);
    }
  }
}

// A Unix socket at path owned by uid, as a display server leaves it.
void MakeSocket(const std::string& path, uid_t uid) {
  // The socket file stays on disk after its descriptor is closed; lchown changes the owner of the
  // socket file itself, which is what the session lookup inspects.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path was zeroed, so a path strictly shorter than it keeps its terminating NUL.
  ASSERT_LT(path.size(), sizeof(addr.sun_path));
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << path;
  close(fd);
  ASSERT_EQ(lchown(path.c_str(), uid, uid), 0);
}

// Every source of the desktop user cleared, then the case's values set.
struct Identity {
  // Each null field leaves that variable unset for the case.
  const char* sudoUid = nullptr;
  const char* sudoGid = nullptr;
  const char* pkexecUid = nullptr;
  const char* display = nullptr;
  const char* wayland = nullptr;
  const char* runtimeDir = nullptr;  // relative to the sandbox
};

class DesktopUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Changing owners and switching users need root, so the test is skipped otherwise.
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // Display 7's socket is owned by uid 65534, display 8's by root.
    MakeSocket(box.Path("/tmp/.X11-unix/X7"), 65534);
    MakeSocket(box.Path("/tmp/.X11-unix/X8"), 0);
    // A Wayland socket in a runtime folder owned by 65534 with mode 0700, and another in a folder
    // open to all with mode 0755.
    MakeSocket(box.Path("/run/user/65534/wayland-1"), 65534);
    ASSERT_EQ(chown(box.Path("/run/user/65534").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(box.Path("/run/user/65534").c_str(), 0700), 0);
    MakeSocket(box.Path("/run/user/open/wayland-1"), 65534);
    ASSERT_EQ(chown(box.Path("/run/user/open").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(box.Path("/run/user/open").c_str(), 0755), 0);
    // World-writable so a child dropped to uid 65534 can create its report file.
    std::filesystem::create_directories(box.Path("/out"));
    ASSERT_EQ(chmod(box.Path("/out").c_str(), 0777), 0);
  }

  // Clears the previous case's variables first, then sets all six for this case; the runtime
  // folder is given relative to the sandbox and mapped into it.
  void Apply(const Identity& id) {
    const std::string runtime = id.runtimeDir ? box.Path(id.runtimeDir) : std::string();
    env.clear();
    env.emplace_back(std::make_unique<ScopedEnv>("SUDO_UID", id.sudoUid));
    env.emplace_back(std::make_unique<ScopedEnv>("SUDO_GID", id.sudoGid));
    env.emplace_back(std::make_unique<ScopedEnv>("PKEXEC_UID", id.pkexecUid));
    env.emplace_back(std::make_unique<ScopedEnv>("DISPLAY", id.display));
    env.emplace_back(std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", id.wayland));
    env.emplace_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", id.runtimeDir ? runtime.c_str() : nullptr));
  }

  qevtest::Sandbox box;
  std::vector<std::unique_ptr<ScopedEnv>> env;
};

TEST_F(DesktopUserTest, SessionOwnerFromTheDisplaySocket) {
  struct Case {
    Identity id;
    long want;  // -1: none
  };
  // X displays are resolved to their local socket and its owner; screen numbers and the "unix:"
  // prefix are accepted, remote hosts and path tricks are not. Wayland needs a private runtime
  // folder; the last case shows a root-owned X socket does not stop the Wayland source from
  // answering.
  const Case cases[] = {
      {{.display = ":7"}, 65534},
      {{.display = ":7.0"}, 65534},
      {{.display = "unix:7"}, 65534},
      {{.display = ":8"}, -1},            // the server runs as root
      {{.display = ":9"}, -1},            // no such socket
      {{.display = "localhost:7"}, -1},   // not local
      {{.display = ":7/../X7"}, -1},
      {{.display = ":"}, -1},
      {{.wayland = "wayland-1", .runtimeDir = "/run/user/65534"}, 65534},
      {{.wayland = "wayland-1", .runtimeDir = "/run/user/open"}, -1},  // not a private folder
      {{.wayland = "../65534/wayland-1", .runtimeDir = "/run/user/open"}, -1},
      {{.wayland = "wayland-1"}, -1},
      {{.display = ":8", .wayland = "wayland-1", .runtimeDir = "/run/user/65534"}, 65534},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id.display ? c.id.display : "-") + " " + (c.id.wayland ? c.id.wayland : "-") + " " +
                 (c.id.runtimeDir ? c.id.runtimeDir : "-"));
    Apply(c.id);
    uid_t uid = 0;
    const bool found = plat::GraphicalSessionOwner(uid);
    EXPECT_EQ(found, c.want >= 0);
    if (found) {
      EXPECT_EQ(static_cast<long>(uid), c.want);
    }
  }
}

// Descriptors of ours a child could inherit: a file, a socket pair (as curl keeps) and a
// TCP connection, none close-on-exec.
class LeakyDescriptors {
 public:
  // Return values are not checked here; Count and the assertion in the test show whether all five
  // descriptors were opened.
  LeakyDescriptors() {
    m_fds.push_back(open("/dev/null", O_RDONLY));
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) m_fds.insert(m_fds.end(), {pair[0], pair[1]});
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    m_fds.insert(m_fds.end(), {listener, client});
  }
  ~LeakyDescriptors() {
    for (int fd : m_fds) close(fd);
  }
  size_t Count() const {
    size_t n = 0;
    // Descriptors above 2 only, so the -1 of a failed call is not counted.
    for (int fd : m_fds) n += fd > 2;
    return n;
  }

 private:
  std::vector<int> m_fds;
};

// The child writes its user, group and open descriptors, then "end". The shell lists its own
// descriptors with builtins; the one the glob reads the folder through is gone by the test.
const std::vector<std::string> kReport = {
    "sh", "-c", "id -u; id -g; cd /proc/$$/fd && for f in *; do [ -h \"$f\" ] && printf '%s ' \"$f\"; done; echo; echo end"};

// Runs the reporter, dropped to the desktop user or not, waited for or detached, and returns its
// output file's text, or "not started" when spawning is refused.
std::string RunReporter(bool detached, bool drop, const std::string& out) {
  plat::SpawnOptions o;
  o.dropToDesktopUser = drop;
  o.stdoutPath = out;
  if (detached) {
    if (!plat::SpawnDetached(kReport, o)) return "not started";
  } else {
    const pid_t pid = plat::Spawn(kReport, o);
    if (pid <= 0) return "not started";
    int code = 0;
    plat::WaitForExit(pid, 20000, code);
  }
  std::string text;
  // A detached child is not waited for, so the file is polled until it ends with "end\n"; on
  // time-out whatever was read is returned.
  qevtest::WaitUntil([&] {
    std::ifstream in(out);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return text.ends_with("end\n");
  }, 10000);
  return text;
}

TEST_F(DesktopUserTest, ChildrenRunAsTheDesktopUserWithOnlyTheirStandardDescriptors) {
  LeakyDescriptors leaks;
  ASSERT_EQ(leaks.Count(), 5u);
  // User and group 65534, and only descriptors 0, 1 and 2 open in the child.
  const std::string asNobody = "65534\n65534\n0 1 2 \nend\n";
  const std::string asRoot = "0\n0\n0 1 2 \nend\n";
  struct Case {
    const char* name;
    Identity id;
    bool drop;
    std::string want;
  };
  // SUDO_UID is used when valid, and an unusable one falls back to PKEXEC_UID; the child gets the
  // user's own group even when SUDO_GID says 0. When the drop is asked for and no valid non-root
  // user is found, nothing is started, rather than running as root. Without the drop the child
  // stays root whatever the environment says.
  const Case cases[] = {
      {"sudo", {.sudoUid = "65534", .sudoGid = "65534"}, true, asNobody},
      {"sudo-root-group", {.sudoUid = "65534", .sudoGid = "0"}, true, asNobody},  // the user's own group
      {"pkexec", {.pkexecUid = "65534"}, true, asNobody},
      {"sudo-garbage-pkexec", {.sudoUid = "x", .pkexecUid = "65534"}, true, asNobody},
      {"session", {.display = ":7"}, true, asNobody},
      {"neither", {}, true, "not started"},
      {"root-session", {.display = ":8"}, true, "not started"},
      {"sudo-0", {.sudoUid = "0", .sudoGid = "0"}, true, "not started"},
      {"sudo-negative", {.sudoUid = "-1", .sudoGid = "-1"}, true, "not started"},
      {"sudo-overflow", {.sudoUid = "4294967296", .sudoGid = "65534"}, true, "not started"},
      {"sudo-text", {.sudoUid = "65534abc", .sudoGid = "65534"}, true, "not started"},
      {"pkexec-0", {.pkexecUid = "0"}, true, "not started"},
      {"pkexec-text", {.pkexecUid = "nobody"}, true, "not started"},
      {"for-root", {.sudoUid = "65534", .sudoGid = "65534"}, false, asRoot},
      {"for-root-neither", {}, false, asRoot},
  };
  // Both spawn paths must follow the same rules.
  for (bool detached : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (detached ? " detached" : " waited"));
      Apply(c.id);
      // A separate output file per case and mode, so a stale report cannot satisfy a later case.
      const std::string out = box.Path("/out/") + c.name + (detached ? ".detached" : ".waited");
      EXPECT_EQ(RunReporter(detached, c.drop, out), c.want);
    }
  }
}

TEST_F(DesktopUserTest, OpenerIsNotStartedAsRoot) {
  box.WriteFile("/bin/xdg-open", "#!/bin/sh\nid -u > \"$0.opened\"\n");
  ASSERT_EQ(chmod(box.Path("/bin/xdg-open").c_str(), 0755), 0);
  ASSERT_EQ(chmod(box.Path("/bin").c_str(), 0777), 0);
  ScopedEnv path("PATH", (box.Path("/bin") + ":/usr/bin:/bin").c_str());
  Apply({});
  // With no desktop user known, the opener is refused, not started as root.
  EXPECT_FALSE(plat::OpenWithDesktop("https://example.invalid/"));
  Apply({.pkexecUid = "65534"});
  EXPECT_TRUE(plat::OpenWithDesktop("https://example.invalid/"));
  // Waits for the file to appear, then for its full content, since it can exist before id's output
  // is written.
  EXPECT_TRUE(qevtest::WaitUntil([&] { return std::ifstream(box.Path("/bin/xdg-open.opened")).good(); }, 10000));
  EXPECT_TRUE(qevtest::WaitUntil([&] { return box.ReadFile("/bin/xdg-open.opened") == "65534\n"; }, 5000));
}

}  // namespace
