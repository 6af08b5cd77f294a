/*
 * Computes an MD5 over a file's leading bytes on a background thread while the rest of the file is
 * still being written. Offer raises the mark of final bytes and wakes the thread. Restart lowers
 * the mark and flags a reset, so Run reinitializes the context and hashed count to zero. Run waits
 * on the condition variable, then calls HashUpTo with the latest mark outside the lock. Finish
 * stops and joins the thread, hashes what remains up to total on the caller's thread, and returns
 * the hex digest or an empty string.
 */
#include "engine/PrefixHasher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/crash/CrashHandler.h"
#include "shell/simpleLog.h"

namespace ns_KDL {

namespace {
// Reads go in chunks of 1 MiB, which is 1048576 bytes.
constexpr int64_t kChunk = 1 << 20;
}

bool CPrefixHasher::Start(plat::UniqueFd fd) {
  // A second Start while the thread runs is refused.
  if (!fd.Valid() || m_thread.joinable()) return false;
  m_fd = std::move(fd);
  Md5Init(m_ctx);
  try {
    m_thread = std::thread([this] {
      crash::PrepareThreadStack();
      Run();
    });
  } catch (...) {
    return false;
  }
  return true;
}

void CPrefixHasher::Offer(int64_t upTo) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The mark only grows; an equal or smaller offer is ignored.
    if (upTo <= m_offered) return;
    m_offered = upTo;
  }
  m_cv.notify_one();
}

void CPrefixHasher::Restart(int64_t offset) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Nothing below offset was hashed or promised, so no reset is needed. With offered at 10 MB
    // and hashed at 8 MB, a restart at 12 MB does nothing; one at 9 MB flags a reset and lowers
    // offered to 9 MB.
    if (offset >= m_offered && offset >= m_hashed.load()) return;
    m_restart = true;
    m_offered = std::min(m_offered, offset);
  }
  m_cv.notify_one();
}

void CPrefixHasher::Run() {
  for (;;) {
    int64_t target = 0;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      m_cv.wait(lock, [&] { return m_stop || m_restart || m_offered > m_hashed.load(); });
      if (m_stop) return;
      if (m_restart) {
        m_restart = false;
        Md5Init(m_ctx);
        m_hashed.store(0);
        m_failed = false;
      }
      target = m_offered;
    }
    // m_failed is set only when no stop is under way, and it blocks further passes until a reset
    // clears it.
    if (!m_failed && !HashUpTo(target, true) && !m_stopping.load()) m_failed = true;
  }
}

bool CPrefixHasher::HashUpTo(int64_t upTo, bool stoppable) {
  auto chunk = std::make_unique_for_overwrite<uint8_t[]>(kChunk);
  while (m_hashed.load() < upTo) {
    if (stoppable) {
      std::lock_guard<std::mutex> guard(m_lock);
      // A restart drops what this pass read; the loop above starts over.
      if (m_stop || m_restart) return !m_stop;
    }
    const int64_t at = m_hashed.load();
    // pread reads at an explicit offset, at most one chunk. With 300 bytes left, it reads 300.
    const ssize_t got = ::pread(m_fd.Get(), chunk.get(), static_cast<size_t>(std::min(kChunk, upTo - at)), at);
    if (got <= 0) {
      // Only EINTR is retried. End of file counts as a failure, because offered bytes must already
      // exist.
      if (got < 0 && errno == EINTR) continue;
      Log(2, "[WARN] multi, prefix hash read failed at [%lld], err=[%d].", static_cast<long long>(at),
          got < 0 ? errno : 0);
      return false;
    }
    Md5Update(m_ctx, chunk.get(), static_cast<size_t>(got));
    m_hashed.store(at + got);
  }
  return true;
}

void CPrefixHasher::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = true;
  }
  m_stopping.store(true);
  m_cv.notify_one();
  if (m_thread.joinable()) m_thread.join();
}

std::string CPrefixHasher::Finish(const std::string& path, int64_t total) {
  Stop();
  // A pending reset, or a hash that ran past total, yields "".
  if (!m_fd.Valid() || m_failed || m_restart || m_hashed.load() > total) return {};
  // The name must still lead to the file whose bytes were read.
  struct stat byFd {}, byName {};
  // lstat does not follow links, so a symlink now at path fails the device and inode match.
  if (::fstat(m_fd.Get(), &byFd) != 0 || ::lstat(path.c_str(), &byName) != 0 || byFd.st_dev != byName.st_dev ||
      byFd.st_ino != byName.st_ino) {
    return {};
  }
  const int64_t before = m_hashed.load();
  // The thread is joined, so stops are not checked here.
  if (!HashUpTo(total, false)) return {};
  Log(3, "[INFO] multi, prefix hash had [%lld] of [%lld] bytes before the end.", static_cast<long long>(before),
      static_cast<long long>(total));
  m_fd.Reset();
  return Md5FinalHex(m_ctx);
}

}  // namespace ns_KDL
