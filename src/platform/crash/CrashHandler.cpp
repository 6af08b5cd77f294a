#include "platform/crash/CrashHandler.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/crash/CrashLocate.h"
#include "platform/crash/MinidumpWriter.h"
#include "platform/crash/SafeText.h"

namespace crash {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kMaxHooks = 4;
// Sanitizer builds run the handler's instrumented code on this stack too.
constexpr size_t kAltStackSize = 256 * 1024;

// Everything the handler touches, reserved before any crash.
struct State {
  std::atomic<pid_t> owner{0};
  std::atomic<pid_t> hookThreadId{0};
  std::atomic<bool> hooksRunning{false};
  std::atomic<size_t> hookCount{0};
  CrashHook hooks[kMaxHooks] = {};
  int wakeFds[2] = {-1, -1};
  int doneFds[2] = {-1, -1};
  int hookTimeoutMs = 15000;
  bool installed = false;
  char dumpPath[4096] = {};
  char tempPath[4200] = {};
  char osText[400] = {};
  char osRelease[65] = {};
  int cpuCount = 0;
  char maps[1 << 20];
  size_t mapsLen = 0;
  MapsEntry entries[8192];
  size_t entryCount = 0;
  ModuleSpan modules[2048];
  size_t moduleCount = 0;
  ElfScratch elf;
  CrashInfo info;
};

State g_state;
std::thread g_hookThread;

pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void ReadMaps(State& s) {
  s.mapsLen = 0;
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  while (s.mapsLen < sizeof(s.maps)) {
    const ssize_t n = read(fd, s.maps + s.mapsLen, sizeof(s.maps) - s.mapsLen);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.mapsLen += static_cast<size_t>(n);
  }
  close(fd);
  s.entryCount = ParseMaps(s.maps, s.mapsLen, s.entries, sizeof(s.entries) / sizeof(s.entries[0]));
  s.moduleCount =
      CollectModules(s.maps, s.entries, s.entryCount, s.modules, sizeof(s.modules) / sizeof(s.modules[0]));
}

void Locate(State& s, uint64_t address, CrashInfo& info) {
  info.located = false;
  info.module[0] = info.section[0] = '\0';
  info.offset = 0;
  const int m = FindModule(s.maps, s.entries, s.entryCount, s.modules, s.moduleCount, address);
  if (m < 0) return;
  const ModuleSpan& module = s.modules[m];
  SafeText path(info.module, sizeof(info.module));
  path.Add(s.maps + module.pathOff, module.pathLen);
  const SectionHit hit = LocateSection(info.module, module.base, address, s.elf);
  if (!hit.found) {
    info.module[0] = '\0';
    return;
  }
  info.located = true;
  info.offset = hit.offset;
  SafeText(info.section, sizeof(info.section)).Add(hit.name);
}

// A new file beside the installer, then renamed over the old dump: a link of that name is
// replaced, never followed, and nobody reads a half-written dump.
bool WriteDumpFile(State& s, const DumpInput& input) {
  if (!s.dumpPath[0]) return false;
  unlink(s.tempPath);
  const int fd = open(s.tempPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  fchmod(fd, 0600);
  const bool written = WriteMinidump(fd, input);
  const bool closed = close(fd) == 0;
  if (!written || !closed || rename(s.tempPath, s.dumpPath) != 0) {
    unlink(s.tempPath);
    return false;
  }
  return true;
}

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Hands the crash to the hook thread and waits for it, at most the time-out.
void RunHooks(State& s) {
  if (!s.hooksRunning.load() || s.hookCount.load() == 0) return;
  const char wake = 'c';
  if (write(s.wakeFds[1], &wake, 1) != 1) return;
  const int64_t deadline = NowMs() + s.hookTimeoutMs;
  for (;;) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) return;
    pollfd p{s.doneFds[0], POLLIN, 0};
    const int rc = poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    return;
  }
}

// Ends the process as the signal would have without this handler.
[[noreturn]] void DieWith(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  syscall(SYS_tgkill, getpid(), ThreadId(), sig);
  _exit(128 + sig);
}

void Handler(int sig, siginfo_t* si, void* context) {
  State& s = g_state;
  const pid_t self = ThreadId();
  pid_t expected = 0;
  if (!s.owner.compare_exchange_strong(expected, self)) {
    // A crash inside the handler, or on the hook thread while it reports, ends the process at
    // once; a second thread crashing meanwhile waits for the first to end it.
    if (expected == self || self == s.hookThreadId.load()) DieWith(sig);
    for (;;) pause();
  }

  const auto* uc = static_cast<const ucontext_t*>(context);
  CrashInfo& info = s.info;
  info.signal = sig;
  info.signalCode = si ? si->si_code : 0;
  info.faultAddress = si ? reinterpret_cast<uint64_t>(si->si_addr) : 0;
  info.address = ContextPc(uc);
  info.threadId = self;

  ReadMaps(s);
  Locate(s, info.address, info);

  DumpInput input;
  input.threadId = self;
  input.signal = sig;
  input.signalCode = info.signalCode;
  input.faultAddress = info.faultAddress;
  input.context = uc;
  input.mapsText = s.maps;
  input.mapsLen = s.mapsLen;
  input.maps = s.entries;
  input.mapCount = s.entryCount;
  input.modules = s.modules;
  input.moduleCount = s.moduleCount;
  input.cpuCount = s.cpuCount;
  input.osRelease = s.osRelease;
  input.osText = s.osText;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  input.timeStamp = static_cast<uint32_t>(now.tv_sec);
  // The dump first: it needs nothing but the kernel, while the reports below may meet a
  // heap or a lock the crash left broken.
  info.dumpWritten = WriteDumpFile(s, input);

  RunHooks(s);
  DieWith(sig);
}

void HookThread() {
  State& s = g_state;
  s.hookThreadId.store(ThreadId());
  for (;;) {
    char c = 0;
    const ssize_t n = read(s.wakeFds[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c != 'c') break;
    const size_t count = s.hookCount.load();
    for (size_t i = 0; i < count; ++i) s.hooks[i](s.info);
    const char done = 'd';
    if (write(s.doneFds[1], &done, 1) != 1) break;
  }
}

void ReadSystem(State& s) {
  utsname u{};
  if (uname(&u) == 0) {
    SafeText(s.osRelease, sizeof(s.osRelease)).Add(u.release);
    SafeText(s.osText, sizeof(s.osText)).Add(u.sysname).Add(" ").Add(u.release).Add(" ").Add(u.version).Add(" ").Add(
        u.machine);
  }
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  s.cpuCount = cpus > 0 ? static_cast<int>(cpus) : 0;
}

}  // namespace

bool AddHook(CrashHook hook) {
  State& s = g_state;
  const size_t n = s.hookCount.load();
  if (!hook || n >= kMaxHooks) return false;
  s.hooks[n] = hook;
  s.hookCount.store(n + 1);
  return true;
}

namespace {

// A thread's alternate stack lives as long as the thread: the kernel may switch to it at any
// moment until the thread's last instruction. At thread exit it is switched off first, then
// given back, so the many short-lived download threads leave no mappings behind.
struct ThreadAltStack {
  void* mem = nullptr;
  ~ThreadAltStack() {
    if (!mem) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    if (sigaltstack(&off, nullptr) == 0) munmap(mem, kAltStackSize);
  }
};
thread_local ThreadAltStack t_altStack;

}  // namespace

bool PrepareThreadStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= kAltStackSize) {
    return true;
  }
  void* mem = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return false;
  stack_t st{};
  st.ss_sp = mem;
  st.ss_size = kAltStackSize;
  if (sigaltstack(&st, nullptr) != 0) {
    munmap(mem, kAltStackSize);
    return false;
  }
  t_altStack.mem = mem;
  return true;
}

bool Install(const InstallOptions& options) {
  State& s = g_state;
  if (s.installed) return true;
  SafeText(s.dumpPath, sizeof(s.dumpPath)).Add(options.dumpPath.c_str());
  SafeText(s.tempPath, sizeof(s.tempPath)).Add(options.dumpPath.c_str()).Add(".new");
  s.hookTimeoutMs = options.hookTimeoutMs;
  ReadSystem(s);
  PrepareThreadStack();

  if (pipe2(s.wakeFds, O_CLOEXEC) != 0 || pipe2(s.doneFds, O_CLOEXEC) != 0) return false;
  g_hookThread = std::thread(HookThread);
  s.hooksRunning.store(true);

  struct sigaction sa {};
  sa.sa_sigaction = Handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  // While the handler runs, a fault of its own is not caught again: the kernel ends the
  // process with the default action.
  for (int sig : kSignals) sigaddset(&sa.sa_mask, sig);
  bool ok = true;
  for (int sig : kSignals) ok = sigaction(sig, &sa, nullptr) == 0 && ok;
  s.installed = true;
  return ok;
}

void StopHookThread() {
  State& s = g_state;
  if (!g_hookThread.joinable()) return;
  s.hooksRunning.store(false);
  const char quit = 'q';
  // A pipe of our own with its reader waiting: the byte always goes in.
  (void)!write(s.wakeFds[1], &quit, 1);
  g_hookThread.join();
}

bool LocateNow(uint64_t address, CrashInfo& info) {
  static State* scratch = new State;  // the handler's own state stays untouched
  ReadMaps(*scratch);
  Locate(*scratch, address, info);
  return info.located;
}

}  // namespace crash
