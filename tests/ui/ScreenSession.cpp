/*
 * Runs each UI test's screen: a private Xvfb, optionally xcompmgr on it, and a viewer child
 * process spoken to over a line protocol on its standard input and output. XvfbServer::Start must
 * succeed before StartCompositor or any viewer start, since Environment hands every child the
 * display it found. The viewer's output is split into lines that stay in m_lines, and m_seen marks
 * how far WaitFor has looked. Png, CaptureScreen and XdoTool read pixels from screenshots or drive
 * input on the same display.
 */
#include "ScreenSession.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "support/Sandbox.h"

namespace uitest {
namespace {

// Every child's environment starts from this map, through Environment.
const std::map<std::string, std::string> kQuietDesktop = {
    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
    {"GSETTINGS_BACKEND", "memory"},
    {"NO_AT_BRIDGE", "1"},
};

// Sends SIGTERM, then polls up to 100 times at 20 ms (about 2 s) before SIGKILL and a blocking
// wait. Setting pid to -1 makes a second call do nothing.
void Stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    usleep(20000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// The steady clock keeps deadlines unaffected by changes to the wall clock.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The compositor is stopped first, before the server it draws on.
XvfbServer::~XvfbServer() {
  Stop(m_compositor);
  Stop(m_pid);
}

// DISPLAY comes from Environment, so this needs a server that Start has brought up.
bool XvfbServer::StartCompositor(std::string& why) {
  if (access("/usr/bin/xcompmgr", X_OK) != 0) {
    why = "xcompmgr is not installed (scripts/bootstrap installs it)";
    return false;
  }
  const std::map<std::string, std::string> env = Environment();
  const pid_t pid = fork();
  // In the child, output goes to /dev/null; exit code 127 means exec failed.
  if (pid == 0) {
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    setenv("DISPLAY", env.at("DISPLAY").c_str(), 1);
    execl("/usr/bin/xcompmgr", "xcompmgr", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) {
    why = "fork failed";
    return false;
  }
  m_compositor = pid;
  // It names its selection window right before it takes the compositing selection, in the
  // same burst of requests: the window on the screen is the sign it has come up.
  const int64_t deadline = NowMs() + 5000;
  while (NowMs() < deadline) {
    // Reaping an exited compositor here reports the failure at once instead of after the 5 s
    // deadline.
    if (waitpid(m_compositor, nullptr, WNOHANG) == m_compositor) {
      m_compositor = -1;
      why = "xcompmgr exited at once";
      return false;
    }
    const qevtest::RunResult tree = qevtest::RunProgram({"/usr/bin/xwininfo", "-root", "-children"}, env, 5000);
    if (tree.exitCode != 0) {
      why = "xwininfo failed (scripts/bootstrap installs x11-utils): " + tree.err;
      return false;
    }
    // xwininfo prints window names in quotes, so the quoted name matches only the named window.
    if (tree.out.find("\"xcompmgr\"") != std::string::npos) return true;
    usleep(20000);
  }
  why = "xcompmgr did not come up within 5 s";
  return false;
}

bool XvfbServer::Start(std::string& why) {
  int fds[2];
  if (pipe(fds) != 0) {
    why = "pipe failed";
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    why = "fork failed";
    return false;
  }
  // The child keeps only the write end and passes its descriptor number to -displayfd.
  if (pid == 0) {
    close(fds[0]);
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    const std::string fd = std::to_string(fds[1]);
    // -displayfd: Xvfb takes the first free display number and writes it to us.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // Closing the parent's copy of the write end lets read return 0 once Xvfb exits or closes its
  // end.
  close(fds[1]);
  m_pid = pid;
  std::string number;
  bool closed = false;
  const int64_t deadline = NowMs() + 5000;
  // Reads until a newline arrives or 5 s pass. Each 100 ms poll timeout also checks whether Xvfb
  // died.
  while (NowMs() < deadline && number.find('\n') == std::string::npos) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) {
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        break;
      }
      continue;
    }
    char buf[32];
    const ssize_t n = read(fds[0], buf, sizeof(buf));
    if (n <= 0) {
      closed = true;  // it ended, or gave up the descriptor, without a display
      break;
    }
    number.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) {
    // An exit or a closed pipe is reported as missing or failed; only a silent, still-running Xvfb
    // counts as a timeout. Stop then ends whichever is still running.
    why = m_pid < 0 || closed ? "Xvfb is not installed or exited without a display (scripts/bootstrap installs it)"
                              : "Xvfb did not report a display within 5 s";
    Stop(m_pid);
    return false;
  }
  m_display = ":" + number;
  return true;
}

// WAYLAND_DISPLAY is set empty here; the viewer's child also unsets it, so its toolkit uses the X
// display.
std::map<std::string, std::string> XvfbServer::Environment() const {
  std::map<std::string, std::string> env = kQuietDesktop;
  env["DISPLAY"] = m_display;
  env["WAYLAND_DISPLAY"] = "";
  return env;
}

// Closing the viewer's input first lets it quit by itself within about 2 s before it is killed.
// Its private runtime folder goes last.
SkinViewer::~SkinViewer() {
  if (m_in >= 0) close(m_in);  // the viewer quits at the end of its input
  if (m_pid > 0) {
    for (int i = 0; i < 100 && waitpid(m_pid, nullptr, WNOHANG) != m_pid; ++i) usleep(20000);
    if (kill(m_pid, 0) == 0) Stop(m_pid);
  }
  if (m_out >= 0) close(m_out);
  if (!m_sysroot.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_sysroot, ignored);
  }
}

// Web views stay on unless web is false, which adds --no-web.
bool SkinViewer::Start(const XvfbServer& x, const std::string& skinFile, bool web, std::string& why) {
  std::vector<std::string> argv{qevtest::BinPath("qev-skinview"), "--skin-dir", qevtest::SourcePath("data/skin"),
                                "--file", skinFile, "--at", "40,40"};
  if (!web) argv.push_back("--no-web");
  return StartProgram(x, argv, skinFile, why);
}

bool SkinViewer::StartWindow(const XvfbServer& x, const std::string& kind, std::string& why) {
  return StartProgram(x,
                      {qevtest::BinPath("qev-skinview"), "--skin-dir", qevtest::SourcePath("data/skin"), "--window",
                       kind, "--lang", qevtest::SourcePath("data/lang.xml"), "--at", "40,40"},
                      kind, why);
}

bool SkinViewer::StartProgram(const XvfbServer& x, const std::vector<std::string>& argv, const std::string& what,
                              std::string& why) {
  // With O_CLOEXEC, the original pipe descriptors close at exec, and the child keeps only the
  // copies on stdin and stdout.
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    why = "pipe failed";
    return false;
  }
  std::vector<char*> args;
  // The pointers point into argv's strings, which outlive the execv call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::map<std::string, std::string> env = x.Environment();
  // The viewer's window publishes itself in the runtime folder: in the test's sandbox when
  // it has one, else in a machine of the viewer's own, never in the real /run/qev.
  if (const char* sysroot = std::getenv("QEV_SYSROOT"); sysroot && *sysroot) {
    env["QEV_SYSROOT"] = sysroot;
  } else {
    // The temporary folder is made once per viewer, reused by later starts and removed by the
    // destructor.
    if (m_sysroot.empty()) {
      std::string dir = std::filesystem::temp_directory_path().string() + "/qev-viewer-XXXXXX";
      if (!mkdtemp(dir.data())) {
        why = "no sandbox for the viewer";
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        return false;
      }
      m_sysroot = dir;
    }
    env["QEV_SYSROOT"] = m_sysroot;
  }
  // extraEnv goes in last, so it overrides both the screen's variables and QEV_SYSROOT.
  for (const auto& [k, v] : extraEnv) env[k] = v;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent closes the child's ends so that end-of-input and end-of-output reach each side.
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    why = "fork failed";
    return false;
  }
  m_pid = pid;
  m_in = in[1];
  m_out = out[0];
  // The ready line is "ready XID LEFT TOP W H": "ready 7 40 40 248 248" gives the window
  // {40,40,288,288}.
  const std::string ready = WaitFor("ready ", 15000);
  if (ready.empty()) {
    why = argv[0] + " did not show " + what;
    return false;
  }
  std::istringstream r(ready.substr(6));
  unsigned long xid = 0;
  int left = 0, top = 0, w = 0, h = 0;
  r >> xid >> left >> top >> w >> h;
  window = ui::Rect{left, top, left + w, top + h};
  // Each line must arrive within 5 s. Lines other than "control" ones are skipped but stay in
  // m_lines, and a repeated name overwrites the earlier entry.
  for (;;) {
    std::string line;
    if (!ReadLine(line, 5000)) {
      why = "control list incomplete";
      return false;
    }
    if (line == "end-controls") break;
    if (line.rfind("control ", 0) != 0) continue;
    std::istringstream c(line.substr(8));
    std::string name;
    ShownControl sc;
    c >> name >> sc.kind >> sc.rc.left >> sc.rc.top >> sc.rc.right >> sc.rc.bottom;
    controls[name] = sc;
  }
  // WaitFor will then look only at lines after the control list.
  m_seen = m_lines.size();
  return true;
}

// A complete buffered line is returned before any new read, and every returned line is appended to
// m_lines. Returns false on timeout, end of output or a read error.
bool SkinViewer::ReadLine(std::string& line, int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    const size_t nl = m_buffer.find('\n');
    if (nl != std::string::npos) {
      line = m_buffer.substr(0, nl);
      m_buffer.erase(0, nl + 1);
      m_lines.push_back(line);
      return true;
    }
    const int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd p{m_out, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(m_out, buf, sizeof(buf));
    if (n <= 0) return false;
    m_buffer.append(buf, static_cast<size_t>(n));
  }
}

// Lines that do not match are still marked seen, so a later WaitFor never finds them. Returns
// empty on timeout or when the viewer's output ends.
std::string SkinViewer::WaitFor(const std::string& prefix, int timeoutMs) {
  // Lines already read but not yet looked at count too.
  for (; m_seen < m_lines.size(); ++m_seen) {
    if (m_lines[m_seen].rfind(prefix, 0) == 0) return m_lines[m_seen++];
  }
  const int64_t deadline = NowMs() + timeoutMs;
  std::string line;
  while (NowMs() < deadline && ReadLine(line, static_cast<int>(deadline - NowMs()))) {
    m_seen = m_lines.size();
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return {};
}

// Waits up to 500 × 20 ms (about 10 s). A death by signal gives 128 plus the signal, so SIGSEGV
// (11) gives 139. Returns -1 when there is no process or it had to be stopped.
int SkinViewer::Quit() {
  if (m_pid <= 0) return -1;
  if (m_in >= 0) {
    close(m_in);
    m_in = -1;
  }
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    usleep(20000);
  }
  Stop(m_pid);
  return -1;
}

// The write is not retried, and a partial write is not detected.
void SkinViewer::Send(const std::string& command) {
  const std::string line = command + "\n";
  if (write(m_in, line.data(), line.size()) < 0) {
    // The viewer is gone; WaitFor reports it.
  }
}

// All lines count here, including those read before the control list.
bool SkinViewer::Composited() const {
  for (const std::string& line : m_lines) {
    if (line == "screen composited") return true;
  }
  return false;
}

// Runs ImageMagick's import on the root window, with a 10 s limit.
bool CaptureScreen(const XvfbServer& x, const std::string& png) {
  return qevtest::RunProgram({"/usr/bin/import", "-window", "root", png}, x.Environment(), 10000).exitCode == 0;
}

bool XdoTool(const XvfbServer& x, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  const qevtest::RunResult r = qevtest::RunProgram(argv, x.Environment(), 10000);
  // A hung or unstartable xdotool is a broken screen, not a missed click: say so.
  if (r.timedOut) ADD_FAILURE() << "xdotool " << args.front() << " did not finish within 10 s";
  // These exit codes are reported as a tool that never ran, apart from the click or key it was
  // asked for.
  if (r.exitCode == -1000 || r.exitCode == 126 || r.exitCode == 127) ADD_FAILURE() << "xdotool could not be started";
  return r.exitCode == 0;
}

// A PNG that cannot be read gives a cairo surface in an error state; Pixel checks for that, and
// destroying such a surface is allowed.
Png::Png(const std::string& path) : m_s(cairo_image_surface_create_from_png(path.c_str())) {}

Png::~Png() { cairo_surface_destroy(m_s); }

bool Png::Pixel(int x, int y, uint32_t& rgb) const {
  if (cairo_surface_status(m_s) != CAIRO_STATUS_SUCCESS || x < 0 || y < 0 || x >= cairo_image_surface_get_width(m_s) ||
      y >= cairo_image_surface_get_height(m_s)) {
    return false;
  }
  // Each row starts at its stride, which may be wider than the width times 4. The mask drops the
  // top byte (alpha or unused) and keeps 0xRRGGBB.
  const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(m_s) + y * cairo_image_surface_get_stride(m_s));
  rgb = row[x] & 0xFFFFFFu;
  return true;
}

// A failing mkdir, for example when the folder already exists, is ignored.
std::string ScreenshotFile(const std::string& name) {
  const std::string dir = std::string(QEV_BIN_DIR) + "/../screenshots";
  mkdir(dir.c_str(), 0755);
  return dir + "/" + name + ".png";
}

}  // namespace uitest
