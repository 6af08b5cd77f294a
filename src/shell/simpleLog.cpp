#include "shell/simpleLog.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/Folders.h"
#include "platform/TextConv.h"
#include "platform/UniqueFd.h"

namespace {

std::atomic<simpleLog*> g_log{nullptr};
std::mutex g_createLock;

// lstat, not open: a planted link at a backup name counts as taken and is never followed.
bool NameTaken(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// "%ls" converts through the C library's multibyte functions, which in the default "C"
// locale refuse every non-ASCII character and drop the whole entry. Formatting runs under
// a UTF-8 character type on this thread only, so no other part of the process sees a
// changed locale.
class Utf8CtypeScope {
 public:
  Utf8CtypeScope() {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8) m_previous = uselocale(utf8);
  }
  ~Utf8CtypeScope() {
    if (m_previous) uselocale(m_previous);
  }
  Utf8CtypeScope(const Utf8CtypeScope&) = delete;
  Utf8CtypeScope& operator=(const Utf8CtypeScope&) = delete;

 private:
  locale_t m_previous = static_cast<locale_t>(0);
};

}  // namespace

simpleLog::simpleLog(const std::string& path, Clock clock)
    : m_configuredPath(path), m_clock(clock ? std::move(clock) : [] { return std::time(nullptr); }) {
  Backup();
}

bool simpleLog::IsSafeLogLevel(mode_t mode, uid_t owner, uid_t self) {
  return S_ISDIR(mode) && owner == self && (mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string simpleLog::SharedLogFolder(std::string& reason) {
  reason.clear();
  const std::string temp = plat::UserTempFolder();
  plat::CreateFolderTree(temp);
  std::string folder = temp;
  for (const char* level : {"Corvane", "QEV"}) {
    // No trailing '/' here: with one, lstat would follow a link at the level.
    folder += level;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      reason = plat::Format("cannot be created, err=[%d]", errno);
      return std::string();
    }
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) {
      reason = plat::Format("cannot be read, err=[%d]", errno);
      return std::string();
    }
    if (!IsSafeLogLevel(st.st_mode, st.st_uid, geteuid())) {
      reason = plat::Format("[%s] is not a private folder of ours, owner=[%u], mode=[%o]", folder.c_str(),
                            static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode));
      return std::string();
    }
    folder += '/';
  }
  return folder;
}

std::string simpleLog::LogFolder() {
  if (const simpleLog* log = g_log.load(); log && !log->m_configuredPath.empty()) return FolderOf(log->m_configuredPath);
  std::string reason;
  const std::string folder = SharedLogFolder(reason);
  return folder.empty() ? plat::UserTempFolder() : folder;
}

void simpleLog::Backup() {
  if (m_configuredPath.empty()) {
    std::fputs("[simpleLog::Log] log filename is empty\n", stdout);
    std::fflush(stdout);
    // Nothing of ours to rotate; the folder is whatever the current one is, and its files
    // are not logs.
    m_rotationDone = true;
    m_activePath.clear();
    return;
  }
  if (m_rotationDone) return;
  m_activePath = m_configuredPath;
  if (!m_backupEnabled) return;

  const size_t slash = m_activePath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : m_activePath.substr(0, slash + 1);
  const std::string fileName = slash == std::string::npos ? m_activePath : m_activePath.substr(slash + 1);
  const size_t dot = fileName.rfind('.');
  const std::string base = dot == std::string::npos ? fileName : fileName.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : fileName.substr(dot);

  // Keep the newest five logs of this name, the current one included.
  std::map<int64_t, std::string> byTime;
  for (const std::string& name : plat::ListPlainFiles(folder.empty() ? "." : folder)) {
    // Only this log and its backups: BASE.EXT and BASE_<date>[_n].EXT.
    const bool ours = name.size() >= base.size() + ext.size() && name.compare(0, base.size(), base) == 0 &&
                      name.compare(name.size() - ext.size(), ext.size(), ext) == 0 &&
                      (name.size() == base.size() + ext.size() || name[base.size()] == '_');
    if (!ours) continue;
    const std::string full = folder + name;
    byTime[plat::FileModTime(full)] = full;
  }
  while (byTime.size() > 5) {
    std::remove(byTime.begin()->second.c_str());
    byTime.erase(byTime.begin());
  }

  const std::time_t now = m_clock();
  std::tm tm{};
  localtime_r(&now, &tm);
  std::string backup = plat::Format("%s%s_%4d-%02d-%02d%s", folder.c_str(), base.c_str(), tm.tm_year + 1900,
                                    tm.tm_mon + 1, tm.tm_mday, ext.c_str());
  for (int counter = 1; NameTaken(backup); ++counter) {
    backup = plat::Format("%s%s_%4d-%02d-%02d_%d%s", folder.c_str(), base.c_str(), tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, counter, ext.c_str());
  }
  // No previous log, or one in use: writing simply goes on in the existing file.
  std::rename(m_activePath.c_str(), backup.c_str());
}

void simpleLog::Write(const char* message) {
  const std::time_t now = m_clock();
  std::tm tm{};
  localtime_r(&now, &tm);
  std::string line = plat::Format("[%4d-%02d-%02d %d:%02d:%02d] %ld - ", tm.tm_year + 1900, tm.tm_mon + 1,
                                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                                  static_cast<long>(syscall(SYS_gettid)));
  line += message;
  line += '\n';
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_activePath.empty()) return;
  // Never through a link, never into a FIFO or device, never into a file another user
  // made or linked under a second name: as root, appending there would write anywhere.
  plat::UniqueFd fd(::open(m_activePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                           0600));
  if (!fd.Valid()) return;
  struct stat st;
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid()) return;
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd.Get(), line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

void simpleLog::Create(const std::string& fileName) {
  std::lock_guard<std::mutex> guard(g_createLock);
  if (g_log.load()) return;
  std::string reason;
  std::string folder = SharedLogFolder(reason);
  std::string note;
  if (folder.empty()) {
    std::string fresh = plat::UserTempFolder() + "qev-log-XXXXXX";
    folder = mkdtemp(fresh.data()) ? fresh + "/" : plat::UserTempFolder();
    note = plat::Format("[WARN] log folder refused, %s; logging to [%s].", reason.c_str(), folder.c_str());
  }
  auto* log = new simpleLog(folder + fileName);
  if (!note.empty()) log->Write(note.c_str());
  g_log.store(log);
}

simpleLog* simpleLog::Instance() { return g_log.load(); }

void simpleLog::ResetForTesting() {
  std::lock_guard<std::mutex> guard(g_createLock);
  // A worker of the previous test (the analytics sender) may be writing through the old log
  // at this moment: it is kept until the process ends instead of being freed under it.
  static std::vector<std::unique_ptr<simpleLog>> retired;
  if (simpleLog* old = g_log.exchange(nullptr)) retired.emplace_back(old);
}

void Log(int /*level*/, const char* format, ...) {
  simpleLog* log = g_log.load();
  if (!log) return;
  std::vector<char> buf;
  {
    Utf8CtypeScope utf8;
    va_list ap;
    va_start(ap, format);
    va_list ap2;
    va_copy(ap2, ap);
    const int len = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    buf.assign(len > 0 ? static_cast<size_t>(len) + 1 : 1, '\0');
    if (len > 0) std::vsnprintf(buf.data(), buf.size(), format, ap2);
    va_end(ap2);
    // A wide argument that is no character at all (a lone surrogate) fails the whole
    // conversion: keep the entry's format rather than lose the line.
    if (len < 0) {
      const std::string fallback = std::string(format) + " (arguments not printable)";
      buf.assign(fallback.begin(), fallback.end());
      buf.push_back('\0');
    }
  }
  log->Write(buf.data());
}
