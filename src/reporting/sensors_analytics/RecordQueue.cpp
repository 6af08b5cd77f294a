#include "reporting/sensors_analytics/RecordQueue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/Folders.h"
#include "platform/UniqueFd.h"
#include "reporting/sensors_analytics/Diagnostics.h"

namespace sensors_analytics {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// How long a run waits for another run of the product to finish with the staging file
// before it goes on without the lock (at exit, a stuck holder must not hold us).
constexpr auto kLockWait = std::chrono::seconds(2);
constexpr auto kLockPoll = std::chrono::milliseconds(10);

bool IsRecordLine(const std::string& line) { return !line.empty() && line.front() == '{' && line.back() == '}'; }

// A normal run and its fork run share the staging file: an exclusive flock on a lock file
// beside it makes each one's read, merge and replace one step. The file itself cannot
// carry the lock, because every write replaces it with a new one.
class StagingLock {
 public:
  explicit StagingLock(const std::string& stagingPath) {
    m_fd.Reset(::open((stagingPath + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!m_fd.Valid()) return;
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (flock(m_fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
        m_fd.Reset();
        return;
      }
      std::this_thread::sleep_for(kLockPoll);
    }
  }

 private:
  plat::UniqueFd m_fd;  // closing it releases the lock
};

// The last keep record lines of the file, in file order. A missing file has none, and so
// has anything that is not a plain file of ours: a planted link is never followed.
std::deque<std::string> ReadRecordLines(const std::string& path, size_t keep) {
  std::deque<std::string> kept;
  plat::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return kept;
  std::string line;
  bool overlong = false;
  const auto endLine = [&] {
    if (!overlong) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (IsRecordLine(line)) {
        kept.push_back(std::move(line));
        if (kept.size() > keep) kept.pop_front();
      }
    }
    line.clear();
    overlong = false;
  };
  char buf[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd.Get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (buf[i] == '\n') {
        endLine();
      } else if (!overlong) {
        if (line.size() >= RecordQueue::kMaxStagingLine) {
          overlong = true;
          std::string().swap(line);
        } else {
          line.push_back(buf[i]);
        }
      }
    }
  }
  if (!line.empty() || overlong) endLine();
  return kept;
}

template <typename Records>
std::string StagingText(const Records& records) {
  std::string text;
  for (const auto& record : records) {
    text += record;
    text += '\n';
  }
  return text;
}

}  // namespace

RecordQueue::RecordQueue(std::string stagingPath, size_t capacity)
    : m_stagingPath(std::move(stagingPath)), m_capacity(capacity) {}

void RecordQueue::Add(const std::string& record) {
  Guard lock(m_lock);
  if (m_debug) DebugLine("add record:" + record);
  m_records.push_back(record);
  if (m_records.size() > m_capacity) {
    if (m_debug) DebugLine("record is full, delete record");
    m_records.pop_front();
  }
}

std::vector<std::string> RecordQueue::Take(size_t count) {
  Guard lock(m_lock);
  const size_t n = std::min(count, m_records.size());
  std::vector<std::string> batch(std::make_move_iterator(m_records.begin()),
                                 std::make_move_iterator(m_records.begin() + static_cast<std::ptrdiff_t>(n)));
  m_records.erase(m_records.begin(), m_records.begin() + static_cast<std::ptrdiff_t>(n));
  return batch;
}

void RecordQueue::PutBack(const std::vector<std::string>& batch) {
  Guard lock(m_lock);
  if (m_records.size() >= m_capacity) return;
  const size_t room = m_capacity - m_records.size();
  const size_t skip = batch.size() > room ? batch.size() - room : 0;
  m_records.insert(m_records.begin(), batch.begin() + static_cast<std::ptrdiff_t>(skip), batch.end());
}

void RecordQueue::LoadStagingFile() {
  Guard lock(m_lock);
  if (!m_stagingPending) return;
  StagingLock fileLock(m_stagingPath);
  LoadStagingFileLocked();
}

void RecordQueue::LoadStagingFileLocked() {
  if (!m_stagingPending) return;
  if (m_records.size() < m_capacity) {
    const auto lines = ReadRecordLines(m_stagingPath, m_capacity - m_records.size());
    m_records.insert(m_records.begin(), lines.begin(), lines.end());
  }
  // Emptied by replacing it: truncating through a planted link would empty its target.
  struct stat st;
  if (lstat(m_stagingPath.c_str(), &st) == 0) {
    plat::WriteWholeFileAtomic(m_stagingPath, std::string_view(), 0600);
  }
  m_stagingPending = false;
}

bool RecordQueue::SaveToStagingFile() {
  Guard lock(m_lock);
  StagingLock fileLock(m_stagingPath);
  LoadStagingFileLocked();
  // Another run of the product may have staged its records since we read the file: they
  // stay, ours follow them, and of all of them the newest that fit are kept.
  std::deque<std::string> merged = ReadRecordLines(m_stagingPath, m_capacity);
  merged.insert(merged.end(), m_records.begin(), m_records.end());
  while (merged.size() > m_capacity) merged.pop_front();
  const bool ok = plat::WriteWholeFileAtomic(m_stagingPath, StagingText(merged), 0600);
  if (!ok) {
    Warn("SensorsAnalytics SDK cannot write the staging file " + m_stagingPath + ", " +
         std::to_string(m_records.size()) + " records lost.");
  }
  return ok;
}

size_t RecordQueue::Size() const {
  Guard lock(m_lock);
  return m_records.size();
}

std::vector<std::string> RecordQueue::Snapshot() const {
  Guard lock(m_lock);
  return std::vector<std::string>(m_records.begin(), m_records.end());
}

void RecordQueue::SetDebug(bool on) {
  Guard lock(m_lock);
  m_debug = on;
}

bool RecordQueue::Debug() const {
  Guard lock(m_lock);
  return m_debug;
}

}  // namespace sensors_analytics
