/*
 * Sandbox gives each test a fresh root folder and points QEV_SYSROOT and QEV_HEADLESS at it for
 * its lifetime, then restores the previous values and deletes the folder on destruction; Path,
 * WriteFile and ReadFile map sandbox paths into that root. RunProgram runs a program as a child
 * process with a merged environment, captured output, a deadline and an optional uid. BinPath and
 * SourcePath join names onto the build's binary and source folders.
 */
#include "support/Sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace qevtest {

const char* const kOfflineEndpoints =
    "api = http://127.0.0.1:9\n"
    "api_fallback = http://127.0.0.1:9\n"
    "product_web = http://127.0.0.1:9\n"
    "analytics = http://127.0.0.1:9\n"
    "analytics_fallback = http://127.0.0.1:9\n";

// Throws when the root cannot be created. mkdtemp creates it with mode 0700, and widening it to
// 0755 lets programs started with RunProgram's asUid reach the sandbox.
Sandbox::Sandbox() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qev-sandbox-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  m_root = tmpl;
  chmod(m_root.c_str(), 0755);
  if (const char* prev = std::getenv("QEV_SYSROOT")) {
    m_hadPrevious = true;
    m_previous = prev;
  }
  setenv("QEV_SYSROOT", m_root.c_str(), 1);
  // Installers started in the sandbox run headless even from a desktop session; a screen
  // test asks for the screen itself.
  if (const char* prev = std::getenv("QEV_HEADLESS")) m_previousHeadless = prev;
  setenv("QEV_HEADLESS", "1", 1);
  // Programs started in the sandbox never reach the maker's real services: every endpoint
  // is a loopback port nothing listens on, unless a test points them at its simulator.
  WriteFile("/etc/qev/endpoints", kOfflineEndpoints);
}

Sandbox::~Sandbox() {
  if (m_previousHeadless) {
    setenv("QEV_HEADLESS", m_previousHeadless->c_str(), 1);
  } else {
    unsetenv("QEV_HEADLESS");
  }
  if (m_hadPrevious) {
    setenv("QEV_SYSROOT", m_previous.c_str(), 1);
  } else {
    unsetenv("QEV_SYSROOT");
  }
  std::error_code ec;
  std::filesystem::remove_all(m_root, ec);
}

// The leading slash is optional: "/etc/x" and "etc/x" both give root/etc/x.
std::string Sandbox::Path(const std::string& relative) const {
  if (!relative.empty() && relative[0] == '/') return m_root + relative;
  return m_root + "/" + relative;
}

// Creates any missing parent folders, throwing if that fails, and replaces an existing file.
void Sandbox::WriteFile(const std::string& relative, const std::string& bytes) const {
  const std::filesystem::path p = Path(relative);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A missing file reads as "".
std::string Sandbox::ReadFile(const std::string& relative) const {
  std::ifstream in(Path(relative), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returns the default-constructed result when a pipe or the fork fails.
RunResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     int timeoutMs, int asUid) {
  RunResult result;
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return result;
  }
  // Variables named in env replace inherited ones with the same name; all other inherited
  // variables are passed unchanged.
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    if (env.count(key) == 0) envStrings.push_back(entry);
  }
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    // The pipes were created with O_CLOEXEC, and the dup2 copies onto 1 and 2 lack the flag, so
    // only those copies survive exec.
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    // Giving the child its own process group lets the timeout kill the program together with its
    // children.
    setpgid(0, 0);
    if (asUid >= 0) {
      // The group is changed first, because after setuid a non-root process can no longer change
      // it. Exit code 126 marks a failed switch and 127 a failed exec.
      if (setgid(static_cast<gid_t>(asUid)) != 0 || setuid(static_cast<uid_t>(asUid)) != 0) _exit(126);
    }
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool outOpen = true, errOpen = true;
  char buf[4096];
  // Reads until both pipes report end of file, so if a child of the program keeps the pipes open,
  // the loop runs until the deadline.
  while (outOpen || errOpen) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      result.timedOut = true;
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    const int n = poll(fds, 2, static_cast<int>(left));
    // A failed poll, such as one interrupted by a signal, is retried with the time left.
    if (n < 0) continue;
    for (int i = 0; i < 2; ++i) {
      bool& open = i == 0 ? outOpen : errOpen;
      if (!open || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t r = read(fds[i].fd, buf, sizeof(buf));
      if (r <= 0) {
        open = false;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(r));
      }
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    // The cast turns exit codes above 127 into negatives; for example, exit(255) becomes -1. Death
    // by signal n gives 128 + n.
    result.exitCode = static_cast<signed char>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    result.exitCode = 128 + WTERMSIG(status);
  }
  return result;
}

// Only joins the path; nothing checks that the file exists.
std::string BinPath(const std::string& name) { return std::string(QEV_BIN_DIR) + "/" + name; }
std::string SourcePath(const std::string& relative) { return std::string(QEV_SOURCE_DIR) + "/" + relative; }

std::string ReadSourceFile(const std::string& relative) {
  std::ifstream in(SourcePath(relative), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qevtest
