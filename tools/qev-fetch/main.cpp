// qev-fetch: the download engine on the command line. One URL into one folder through a
// DownloaderManager, as the installer downloads its packages; the engine's benchmark
// subject.
//
//   qev-fetch [--md5 HEX[,HEX...]] [--segments N] [--concurrency N] URL FOLDER
//   qev-fetch --case FILE [options] URL FOLDER
//
// --segments / --concurrency switch on the engine's weak-network mode with those values (a
// value not given is left to the engine's default). Progress goes to standard error: a bar
// when it is a terminal, one line per second otherwise. The engine's log is the usual one,
// "qev-fetch.log" in the log folder (<temp>/Corvane/QEV/). SIGINT or SIGTERM removes the
// task: the downloader keeps its temporary file "NAME.~P2S" with the resume information,
// and the next run with the same URL and folder continues from it. When no resume
// information could be written (a full disk), the closing message says so.
//
// --case plays an engine case (tests/data/engine/*.case) served by "maker-sim --case FILE":
// the case gives the MD5 of its package and its download config (options given on the
// command line win), and the end of the download is compared with what the case expects.
//
// --kill-at PERCENT (tests of the resume): once PERCENT of the package has arrived, the
// process kills itself with SIGKILL, as a crash or a power cut would end it; with
// --kill-in-trailer it does so inside the next periodic trailer write, after the package's
// bytes were synced and before the new trailer is written.
//
// Exit codes: the task's final download status: 0 downloaded (and verified when --md5 was
// given), 1 already present, 2-27 the failure (13: interrupted, resumable; 11: MD5
// mismatch); 17 the folder cannot be created; 64 a bad command line. With --case: 0 when the
// download ended as the case expects, 1 when it did not, 64 a bad command line or case.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "engine/CFileWriter.h"
#include "engine/CResumeTrailer.h"
#include "engine/DownloadStatus.h"
#include "engine/DownloaderManager.h"
#include "engine/Url.h"
#include "engine/UrlForLog.h"
#include "engine-case/CaseOnDisk.h"
#include "engine-case/EngineCase.h"
#include "platform/Diagnostics.h"
#include "platform/Folders.h"
#include "platform/TextConv.h"
#include "shell/simpleLog.h"

namespace {

constexpr int kUsage = 64;
constexpr int32_t kTaskId = 1;
constexpr int kMaxCount = 256;  // segments or connections

void PrintUsage(FILE* to) {
  std::fputs(
      "usage: qev-fetch [--case FILE] [--md5 HEX[,HEX...]] [--segments N] [--concurrency N] URL FOLDER\n"
      "  --case FILE         play an engine case served by maker-sim --case FILE: its MD5 and\n"
      "                      config, and exit 0 only when the download ends as it expects\n"
      "  --md5 HEX[,HEX...]  accept the file only with one of these MD5 digests\n"
      "  --segments N        split the file into N ranges (1-256; weak-network mode)\n"
      "  --concurrency N     keep at most N transfers running (1-256; weak-network mode)\n"
      "  --kill-at PERCENT   tests: SIGKILL this process once PERCENT (1-99) has arrived\n"
      "  --kill-in-trailer   tests: ... inside the next trailer write after that\n"
      "  URL                 http:// or https://, ending in the file name\n"
      "  FOLDER              where the file goes (created when missing)\n"
      "Ctrl-C stops the download; running the same command again resumes it.\n"
      "The engine's log is qev-fetch.log in <temp>/Corvane/QEV/.\n"
      "exit codes: 0 downloaded, 1 already present, 2-27 download status (13 interrupted,\n"
      "  11 MD5 mismatch, 17 folder cannot be created), 64 bad command line;\n"
      "  with --case: 0 as the case expects, 1 otherwise\n",
      to);
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "qev-fetch: %s\n", message.c_str());
  PrintUsage(stderr);
  return kUsage;
}

struct Options {
  std::string casePath;
  std::string md5;
  int32_t segments = 0;
  int32_t concurrency = 0;
  bool weak = false;
  int32_t killAt = 0;
  bool killInTrailer = false;
  std::string url;
  std::string folder;
};

bool ParseCount(const char* text, int32_t& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 1 || v > kMaxCount) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool IsMd5List(const std::string& list) {
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string one = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (one.size() != 32) return false;
    for (char c : one) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// The engine names the file after the URL's last path component, so there must be one.
bool IsUsableUrl(const std::string& url) {
  ns_KDL::Url parsed;
  if (!ns_KDL::Url::Parse(url, parsed)) return false;
  const std::string scheme = plat::ToLowerAscii(parsed.scheme);
  return (scheme == "http" || scheme == "https") && !parsed.FileName().empty();
}

// Returns -1 when the options are complete, else the exit code (0 for --help).
int Parse(int argc, char** argv, Options& o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      PrintUsage(stdout);
      return 0;
    } else if (a == "--case") {
      if (!hasValue) return Usage("--case needs a file");
      o.casePath = argv[++i];
    } else if (a == "--md5") {
      if (!hasValue || !IsMd5List(argv[i + 1])) return Usage("--md5 needs 32 hexadecimal digits per digest");
      o.md5 = argv[++i];
    } else if (a == "--segments" || a == "--concurrency") {
      int32_t& target = a == "--segments" ? o.segments : o.concurrency;
      if (!hasValue || !ParseCount(argv[i + 1], target)) return Usage(a + " needs a number from 1 to 256");
      o.weak = true;
      ++i;
    } else if (a == "--kill-at") {
      if (!hasValue || !ParseCount(argv[i + 1], o.killAt) || o.killAt > 99) return Usage("--kill-at needs 1 to 99");
      ++i;
    } else if (a == "--kill-in-trailer") {
      o.killInTrailer = true;
    } else if (a == "--") {
      for (++i; i < argc; ++i) positional.push_back(argv[i]);
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option " + a);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return Usage("URL and FOLDER are needed");
  o.url = positional[0];
  o.folder = positional[1];
  if (!IsUsableUrl(o.url)) return Usage("the URL must be http:// or https:// and end in a file name");
  if (o.folder.empty()) return Usage("FOLDER is empty");
  if (o.killInTrailer && o.killAt == 0) return Usage("--kill-in-trailer needs --kill-at");
  return -1;
}

// What the engine reports, read by the main thread's display.
class Progress : public ns_KDL::IDownloaderManagerCallBack {
 public:
  std::atomic<int64_t> total{0};
  std::atomic<int64_t> downloaded{0};
  std::atomic<int32_t> speed{0};
  std::atomic<int32_t> retry{0};
  std::atomic<int32_t> failedStatus{0};  // of the last attempt, until the next one begins
  std::atomic<bool> finished{false};
  std::atomic<int32_t> result{0};

  void OnFileName(int32_t, const wchar_t*) override {}
  void OnTotalSize(int32_t, int64_t size) override { total.store(size); }
  void OnProgress(int32_t, int64_t done, int64_t all, int32_t bytesPerSecond) override {
    downloaded.store(done);
    if (all > 0) total.store(all);
    speed.store(bytesPerSecond);
  }
  void OnFinished(int32_t, int32_t code) override { End(code); }
  void OnFailed(int32_t, int32_t code) override { End(code); }
  void OnSegmentEvent(int32_t, int32_t, int32_t, int64_t) override {}
  void OnStarted(int32_t) override {}
  void OnSegmentHost(int32_t, const char*) override {}
  void OnRetry(int32_t, int32_t n) override {
    retry.store(n);
    failedStatus.store(0);
  }
  void OnAttemptEnd(int32_t, int32_t, int32_t status) override {
    failedStatus.store(status);
    std::lock_guard<std::mutex> guard(m_lock);
    m_ends.push_back(status);
  }
  void OnFileMd5(int32_t, const char*) override {}
  void OnMd5Matched(int32_t) override {}
  void OnFileOperationFailed(int32_t, int32_t, int32_t) override {}
  void OnGetInfoFailed(int32_t, int32_t) override {}
  void OnDnsCacheCleared(int32_t, int32_t) override {}
  void OnDnsResolved(int32_t, const char*, const char*) override {}
  void OnPrepare(int32_t) override {}
  void OnThreadBuffer(int32_t, int32_t threads, int32_t) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_threads.push_back(threads);
  }

  // Every attempt's status and connections, in order.
  std::vector<int32_t> Ends() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ends;
  }
  std::vector<int32_t> Threads() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_threads;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<int32_t> m_ends;
  std::vector<int32_t> m_threads;

  void End(int32_t code) {
    result.store(code);
    finished.store(true);
  }
};

// --kill-at: the progress the kill waits for, read from any thread.
const Progress* g_killProgress = nullptr;
int32_t g_killPercent = 0;

bool KillPointReached() {
  if (!g_killProgress || g_killPercent <= 0) return false;
  const int64_t total = g_killProgress->total.load();
  return total > 0 && g_killProgress->downloaded.load() * 100 >= static_cast<int64_t>(g_killPercent) * total;
}

// A trailer write's step 1: the bytes are synced and the old trailer still stands.
bool KillInTrailer(int step) {
  if (step == 1 && KillPointReached()) raise(SIGKILL);
  return true;
}

std::string Bytes(double n) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  size_t u = 0;
  while (n >= 1024 && u + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
    n /= 1024;
    ++u;
  }
  return u == 0 ? plat::Format("%.0f %s", n, kUnits[u]) : plat::Format("%.1f %s", n, kUnits[u]);
}

std::string Duration(int64_t seconds) {
  if (seconds < 0) return "--:--";
  if (seconds >= 3600) {
    return plat::Format("%" PRId64 ":%02d:%02d", seconds / 3600, static_cast<int>(seconds / 60 % 60),
                        static_cast<int>(seconds % 60));
  }
  return plat::Format("%d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
}

class Display {
 public:
  Display(std::string name, const Progress& p) : m_name(std::move(name)), m_p(p), m_tty(isatty(2) == 1) {}

  // Called often; draws at most every 200 ms on a terminal, once a second otherwise.
  void Tick(bool force) {
    const int64_t now = NowMs();
    if (!force && now - m_last < (m_tty ? 200 : 1000)) return;
    m_last = now;
    const int64_t total = m_p.total.load();
    const int64_t done = m_p.downloaded.load();
    if (total <= 0 && !force) return;
    const int32_t speed = m_p.speed.load();
    const double percent = total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 0;
    const bool whole = total > 0 && done >= total;
    const int64_t left = whole ? 0 : speed > 0 && total > done ? (total - done) / speed : -1;
    // All bytes are in before the file is verified and renamed, and an attempt that failed
    // is followed by a wait; say so instead of "0:00".
    const int32_t failed = m_p.finished.load() ? 0 : m_p.failedStatus.load();
    const std::string state = failed != 0 ? plat::Format("status %d, retrying", failed)
                              : whole && !m_p.finished.load() ? std::string("verifying")
                                                              : std::string();
    if (m_tty) {
      const std::string tail = plat::Format(" %5.1f%%  %10s/s  %s", percent, Bytes(speed).c_str(),
                                            !state.empty() ? state.c_str() : ("ETA " + Duration(left)).c_str());
      const int columns = Columns();
      const int room = columns - static_cast<int>(m_name.size() + tail.size()) - 4;
      std::string line = m_name;
      if (room >= 10) {
        const int width = std::min(room, 50);
        const int filled = total > 0 ? static_cast<int>(width * std::min<double>(percent, 100) / 100) : 0;
        line += " [" + std::string(static_cast<size_t>(filled), '#') +
                std::string(static_cast<size_t>(width - filled), '.') + "]";
      }
      line += tail;
      if (static_cast<int>(line.size()) >= columns) line.resize(static_cast<size_t>(std::max(columns - 1, 0)));
      std::fprintf(stderr, "\r%s\033[K", line.c_str());
      m_drawn = true;
    } else {
      const std::string line =
          plat::Format("%s: %5.1f%%  %" PRId64 "/%" PRId64 " bytes  %s/s  %s", m_name.c_str(), percent, done, total,
                       Bytes(speed).c_str(), !state.empty() ? state.c_str() : (Duration(left) + " left").c_str());
      // The closing line is not repeated when the last periodic one already said it.
      if (force && line == m_lastLine) return;
      std::fprintf(stderr, "%s\n", line.c_str());
      m_lastLine = line;
    }
    std::fflush(stderr);
  }
  // Ends the bar's line so the next message starts on its own.
  void Finish() {
    if (m_tty && m_drawn) std::fputc('\n', stderr);
    m_drawn = false;
  }

 private:
  static int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  static int Columns() {
    winsize ws{};
    if (ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
  }

  std::string m_name;
  const Progress& m_p;
  bool m_tty;
  int64_t m_last = INT64_MIN / 2;
  bool m_drawn = false;
  std::string m_lastLine;
};

void LogDiagnostic(int level, const std::string& message) { Log(level, "%s", message.c_str()); }

int64_t LogSize() {
  struct stat st {};
  simpleLog* log = simpleLog::Instance();
  return log && ::stat(log->ActivePath().c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

std::string AbsoluteFolder(const std::string& given) {
  std::error_code ec;
  const std::string folder = std::filesystem::absolute(given, ec).string();
  return plat::WithTrailingSlash(ec ? given : folder);
}

// The name the engine gives the file (the URL was checked to have one).
std::string FileNameOf(const std::string& url) {
  ns_KDL::Url parsed;
  return ns_KDL::Url::Parse(url, parsed) ? parsed.FileName() : std::string();
}

int Run(const Options& o, Progress& progress, int64_t& logStart) {
  const std::string folder = AbsoluteFolder(o.folder);
  if (!plat::CreateFolderTree(folder)) {
    std::fprintf(stderr, "qev-fetch: cannot create the folder %s\n", folder.c_str());
    return ns_KDL::DS_SAVE_PATH_ERROR;
  }

  simpleLog::Create("qev-fetch.log");
  logStart = LogSize();
  plat::SetDiagnosticSink(LogDiagnostic);
  Log(3, "[INFO] qev-fetch, url=[%s], dir=[%s], md5=[%s], segments=[%d], concurrency=[%d].",
      ns_KDL::UrlForLog(o.url).c_str(),
      folder.c_str(), o.md5.c_str(), o.segments, o.concurrency);

  // The signals are taken here, by sigtimedwait, never by a handler: every engine thread
  // starts after this and inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (o.killAt > 0) {
    g_killProgress = &progress;
    g_killPercent = o.killAt;
    if (o.killInTrailer) ns_KDL::CFileWriter::SetProcessTrailerStepHookForTesting(KillInTrailer);
  }
  const std::string name = FileNameOf(o.url);
  Display display(name, progress);
  int result = 0;
  {
    ns_KDL::DownloaderManager manager;
    manager.SetCallBack(&progress);
    const std::wstring url = plat::Utf8ToWide(o.url);
    const std::wstring wfolder = plat::Utf8ToWide(folder);
    const std::wstring md5 = plat::Utf8ToWide(o.md5);
    if (manager.AddTask(url.c_str(), wfolder.c_str(), L"", kTaskId, L"", md5.c_str(), 0, o.weak ? 1 : 0, o.segments,
                        o.concurrency) != kTaskId) {
      std::fprintf(stderr, "qev-fetch: the download could not be queued\n");
      return ns_KDL::DS_TASK_ALLOCATION_FAILED;
    }
    bool removing = false;
    while (!progress.finished.load()) {
      // Short, so that the end is seen soon after it comes; the display draws less often.
      const timespec tick{0, 20 * 1000 * 1000};
      siginfo_t info{};
      const int sig = sigtimedwait(&stopSignals, &info, &tick);
      if (sig > 0 && !removing) {
        // Removal cancels the transfers; the downloader writes its resume information and
        // reports status 13 before its thread ends.
        Log(3, "[INFO] qev-fetch, signal [%d], removing the task.", sig);
        display.Finish();
        std::fprintf(stderr, "qev-fetch: stopping\n");
        manager.RemoveTask(kTaskId);
        removing = true;
      }
      display.Tick(false);
      if (o.killAt > 0 && !o.killInTrailer && KillPointReached()) raise(SIGKILL);
    }
    result = progress.result.load();
    // A file found present, or one completed, is whole whatever the last progress said.
    if (result == ns_KDL::DS_SUCCESS || result == ns_KDL::DS_ALREADY_DOWNLOADED) {
      progress.downloaded.store(progress.total.load());
    }
    display.Tick(true);
    display.Finish();
    manager.Stop();
  }  // the manager's destruction waits for every engine thread

  const std::string path = folder + name;
  if (result == ns_KDL::DS_SUCCESS) {
    std::fprintf(stderr, "qev-fetch: downloaded %s\n", path.c_str());
  } else if (result == ns_KDL::DS_ALREADY_DOWNLOADED) {
    std::fprintf(stderr, "qev-fetch: %s is already present\n", path.c_str());
  } else if (result == ns_KDL::DS_USER_CANCELED) {
    // Only what is on the disk tells whether the next run can continue.
    std::map<int64_t, int64_t> missing;
    const int64_t total = progress.total.load();
    if (total > 0 && ns_KDL::CResumeTrailer::ReadTrailer(plat::Utf8ToWide(path + ".~P2S"), total, missing)) {
      int64_t kept = total;
      for (const auto& [start, end] : missing) kept -= end - start + 1;
      std::fprintf(stderr, "qev-fetch: stopped; the next run resumes with %" PRId64 " of %" PRId64 " bytes\n", kept,
                   total);
    } else {
      std::fprintf(stderr, "qev-fetch: stopped; no resume information could be kept, the next run starts over\n");
    }
  } else {
    std::fprintf(stderr, "qev-fetch: failed, status %d: %s\n", result, ns_KDL::DownloadStatusText(result));
  }
  if (result == ns_KDL::DS_SUCCESS || result == ns_KDL::DS_ALREADY_DOWNLOADED) std::printf("%s\n", path.c_str());
  Log(3, "[INFO] qev-fetch, exit=[%d].", result);
  return result;
}

// Takes the case's MD5 and config where the command line gave none.
void ApplyCase(const enginecase::EngineCase& c, const std::string& packageMd5, Options& o) {
  if (c.md5 && o.md5.empty()) o.md5 = packageMd5;
  if (c.config && !o.weak) {
    o.segments = c.segments;
    o.concurrency = c.concurrency;
    o.weak = true;
  }
}

std::string ReadFrom(const std::string& path, int64_t offset) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in.seekg(offset) && in) text << in.rdbuf();
  return text.str();
}

// Compares the end of the download with the case: 0 as expected, 1 otherwise.
int CheckCase(const enginecase::EngineCase& c, const std::string& packageMd5, const Options& o,
              const Progress& progress, int32_t status, int64_t logStart) {
  const std::string path = AbsoluteFolder(o.folder) + FileNameOf(o.url);
  enginecase::Outcome seen;
  seen.status = status;
  seen.ends = progress.Ends();
  seen.threads = progress.Threads();
  seen.file = enginecase::FileState(path, c.size, packageMd5);
  seen.trailer = enginecase::TrailerState(path + ".~P2S", c.size);
  if (simpleLog* log = simpleLog::Instance()) {
    std::string text = ReadFrom(log->ActivePath(), logStart);
    // A log moved aside during the run starts again at its beginning.
    if (text.empty()) text = ReadFrom(log->ActivePath(), 0);
    seen.log = text;
  }
  const std::vector<std::string> differences = enginecase::Differences(c, seen);
  for (const std::string& d : differences) std::fprintf(stderr, "qev-fetch: case %s: %s\n", c.name.c_str(), d.c_str());
  if (!differences.empty()) return 1;
  std::fprintf(stderr, "qev-fetch: case %s: as expected\n", c.name.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int parsed = Parse(argc, argv, options);
  if (parsed >= 0) return parsed;
  enginecase::EngineCase engineCase;
  std::string packageMd5;
  if (!options.casePath.empty()) {
    engineCase = enginecase::ReadEngineCase(options.casePath);
    if (!engineCase.error.empty()) return Usage(options.casePath + ": " + engineCase.error);
    packageMd5 = enginecase::PackageMd5(engineCase);
    ApplyCase(engineCase, packageMd5, options);
  }
  Progress progress;
  int64_t logStart = 0;
  const int result = Run(options, progress, logStart);
  if (options.casePath.empty()) return result;
  return CheckCase(engineCase, packageMd5, options, progress, result, logStart);
}
