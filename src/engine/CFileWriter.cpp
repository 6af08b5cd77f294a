#include "engine/CFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/Folders.h"
#include "platform/TextConv.h"
#include "shell/simpleLog.h"

namespace ns_KDL {
namespace {

int SystemAllocate(int fd, int64_t length) {
  int rc;
  do {
    rc = ::fallocate(fd, 0, 0, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// For file systems without block reservation: writing zeros makes them allocate all the same.
int WriteZeros(int fd, int64_t length) {
  static const char kZeros[1 << 16] = {};
  int64_t offset = 0;
  while (offset < length) {
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(sizeof kZeros, length - offset));
    const ssize_t n = ::pwrite(fd, kZeros, chunk, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    offset += n;
  }
  return 0;
}

bool IsNoSpace(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// Extends the new file to total bytes with every block reserved: a CreateResult.
int ReachSize(int fd, int64_t total, CFileWriter::AllocateFn allocate, int& error) {
  if (total < 0) {
    error = EINVAL;
    return CFileWriter::CREATE_NO_SPACE;
  }
  if (total == 0) return CFileWriter::CREATE_OK;
  if (::ftruncate(fd, static_cast<off_t>(total)) != 0) {
    error = errno;
    return CFileWriter::CREATE_NO_SPACE;
  }
  int rc = allocate(fd, total);
  if (rc == EOPNOTSUPP || rc == ENOSYS) rc = WriteZeros(fd, total);
  if (rc == 0) return CFileWriter::CREATE_OK;
  error = rc;
  return IsNoSpace(rc) ? CFileWriter::CREATE_NO_SPACE : CFileWriter::CREATE_OPEN_FAILED;
}

}  // namespace

int CFileWriter::CreateTempFile(const std::wstring& path, int64_t total, int& systemError, AllocateFn allocate) {
  systemError = 0;
  if (path.empty()) return CREATE_EMPTY_PATH;
  if (!allocate) allocate = SystemAllocate;
  const std::string file = plat::WideToUtf8(path);

  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0 && ::unlink(file.c_str()) != 0) {
    Log(2, "[WARN] before create, delete file=[%s], error=[%d].", file.c_str(), errno);
  }
  const size_t slash = file.rfind('/');
  if (slash != std::string::npos && slash > 0) plat::CreateFolderTree(file.substr(0, slash + 1));

  // Always a new file: never through a link, never into a file someone else put at the name
  // (as root that would write wherever it points).
  const auto openNew = [&file] {
    return ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  };
  plat::UniqueFd fd(openNew());
  int error = fd.Valid() ? 0 : errno;
  Log(3, "[INFO] create file=[%s], hFile=[%d], error=[%d].", file.c_str(), fd.Get(), error);
  if (!fd.Valid() && error == EEXIST) {
    // Something took the name since it was cleared: clear it once more.
    ::unlink(file.c_str());
    fd.Reset(openNew());
    error = fd.Valid() ? 0 : errno;
    Log(3, "[INFO] create file=[%s], hFile=[%d], error=[%d].", file.c_str(), fd.Get(), error);
  }
  if (!fd.Valid()) {
    systemError = error;
    return CREATE_OPEN_FAILED;
  }

  int result = ReachSize(fd.Get(), total, allocate, error);
  if (fd.Reset() != 0 && result == CREATE_OK) {
    error = errno;
    result = IsNoSpace(error) ? CREATE_NO_SPACE : CREATE_OPEN_FAILED;
  }
  if (result != CREATE_OK) {
    ::unlink(file.c_str());
    systemError = error;
  }
  return result;
}

bool CFileWriter::OpenForWrite(const std::wstring& path, int64_t total) {
  std::lock_guard<std::mutex> trailerGuard(m_trailerLock);
  std::lock_guard<std::mutex> guard(m_writeLock);
  m_fd.Reset();
  const std::string file = plat::WideToUtf8(path);
  // Not through a link, not into a second name of another file, not into a FIFO that would
  // hold the writers up. (Device nodes only root can make.)
  m_fd.Reset(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  int error = m_fd.Valid() ? 0 : errno;
  struct stat st {};
  const auto acceptable = [&st] { return S_ISREG(st.st_mode) ? st.st_nlink == 1 : S_ISCHR(st.st_mode); };
  if (m_fd.Valid() && (::fstat(m_fd.Get(), &st) != 0 || !acceptable())) {
    error = EINVAL;
    m_fd.Reset();
  }
  if (!m_fd.Valid()) {
    Log(1, "[ERROR] multi, open file=[%s] for write failed! error=[%d].", file.c_str(), error);
    errno = error;
    return false;
  }
  m_total = total;
  return true;
}

bool CFileWriter::IsOpen() const {
  std::lock_guard<std::mutex> guard(m_writeLock);
  return m_fd.Valid();
}

bool CFileWriter::WriteAll(int fd, const void* data, int64_t size, int64_t offset, int& error) {
  // A whole 5 MiB segment buffer in one call costs the kernel several times the CPU of the
  // same bytes in 256 KiB calls when two dozen segments write at once (measured on ext4:
  // 2.5 s against 0.7 s of system time per GiB), so big writes go in slices.
  constexpr int64_t kSlice = 256 * 1024;
  const char* p = static_cast<const char*>(data);
  int64_t done = 0;
  while (done < size) {
    const size_t want = static_cast<size_t>(std::min(kSlice, size - done));
    const ssize_t n = ::pwrite(fd, p + done, want, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      return false;
    }
    done += n;
  }
  return true;
}

int64_t CFileWriter::Write(int64_t offset, int64_t size, const void* data) {
  std::lock_guard<std::mutex> guard(m_writeLock);
  if (!m_fd.Valid()) return 0;
  if (offset < 0) {
    Log(1, "[ERROR] multi, write file data failed! seek failed, err=[%d].", EINVAL);
    return 0;
  }
  if (size <= 0 || !data) return 0;
  // The trailer lives behind the package; a data write must never reach it.
  if (m_total > 0 && (offset > m_total || size > m_total - offset)) {
    Log(1, "[ERROR] multi, write file data failed! write size=[%d], err=[%d].", static_cast<int>(size), EFBIG);
    return 0;
  }
  int error = 0;
  if (!WriteAll(m_fd.Get(), data, size, offset, error)) {
    Log(1, "[ERROR] multi, write file data failed! write size=[%d], err=[%d].", static_cast<int>(size), error);
    return 0;
  }
  return size;
}

namespace {
std::atomic<bool (*)(int)> g_processStepHook{nullptr};
}  // namespace

bool CFileWriter::StepDone(int step) {
  if (m_stepHook) return m_stepHook(step);
  bool (*hook)(int) = g_processStepHook.load();
  return !hook || hook(step);
}

void CFileWriter::SetProcessTrailerStepHookForTesting(bool (*hook)(int step)) { g_processStepHook.store(hook); }

bool CFileWriter::WriteTrailer(const std::vector<ByteRange>& input) {
  std::lock_guard<std::mutex> trailerGuard(m_trailerLock);
  std::vector<ByteRange> ranges;
  for (const ByteRange& r : input) {
    if (r.start <= r.end) ranges.push_back(r);
  }
  if (ranges.empty()) return false;

  int64_t total;
  int fd;
  {
    std::lock_guard<std::mutex> guard(m_writeLock);
    if (!m_fd.Valid()) return false;
    total = m_total;
    fd = m_fd.Get();
  }
  if (const char* why = CResumeTrailer::CheckRanges(ranges, total)) {
    Log(1, "[ERROR] multi, write cache info failed! bad ranges, reason=[%s].", why);
    return false;
  }
  // fd stays valid while m_trailerLock is held: OpenForWrite and Close take it first.
  auto fail = [] {
    Log(1, "[ERROR] multi, write cache info failed! write count.");
    return false;
  };
  // The bytes the new trailer calls present reach the disk before it does. This is the slow
  // part, and the old trailer stays valid all through it. Segments may keep writing.
  if (::fdatasync(fd) != 0) {
    Log(1, "[ERROR] multi, write cache info failed! sync, err=[%d].", errno);
    return fail();
  }
  if (!StepDone(1)) return false;

  struct stat st {};
  int64_t oldSize = total;
  {
    std::lock_guard<std::mutex> guard(m_writeLock);
    if (::fstat(fd, &st) == 0) oldSize = static_cast<int64_t>(st.st_size);
  }
  const int64_t oldTail = oldSize - total;
  if (oldTail >= CResumeTrailer::SizeFor(1) && (oldTail - 8) % 16 == 0 &&
      (oldTail - 8) / 16 <= CResumeTrailer::kMaxRanges) {
    const int64_t oldCount = (oldTail - 8) / 16;
    if (oldCount > static_cast<int64_t>(ranges.size())) ranges = CResumeTrailer::PadTo(ranges, oldCount, total);
  }
  const std::string bytes = CResumeTrailer::Encode(ranges);
  const int64_t newSize = total + static_cast<int64_t>(bytes.size());
  {
    std::lock_guard<std::mutex> guard(m_writeLock);
    int error = 0;
    if (!WriteAll(fd, bytes.data(), static_cast<int64_t>(bytes.size()), total, error)) {
      Log(1, "[ERROR] multi, write file data failed! write size=[%d], err=[%d].", static_cast<int>(bytes.size()),
          error);
      return fail();
    }
    // The file reaches past the new trailer only when what stood behind the package was no
    // trailer (nothing worth keeping).
    if (oldSize > newSize && ::ftruncate(fd, static_cast<off_t>(newSize)) != 0) {
      Log(1, "[ERROR] multi, write file data failed! set end, err=[%d].", errno);
      return fail();
    }
  }
  return StepDone(2);
}

bool CFileWriter::Flush(int& systemError) {
  std::lock_guard<std::mutex> trailerGuard(m_trailerLock);
  int fd;
  {
    std::lock_guard<std::mutex> guard(m_writeLock);
    fd = m_fd.Get();
  }
  if (fd < 0) {
    systemError = EBADF;
    return false;
  }
  if (::fsync(fd) != 0) {
    systemError = errno;
    return false;
  }
  systemError = 0;
  return true;
}

bool CFileWriter::StartWriteback() {
  std::lock_guard<std::mutex> trailerGuard(m_trailerLock);
  std::lock_guard<std::mutex> guard(m_writeLock);
  if (!m_fd.Valid()) return false;
  // Only a hint: where it is not supported, the flush before the rename does all the work.
  ::sync_file_range(m_fd.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  return true;
}

plat::UniqueFd CFileWriter::Duplicate() const {
  std::lock_guard<std::mutex> guard(m_writeLock);
  return plat::UniqueFd(m_fd.Valid() ? ::fcntl(m_fd.Get(), F_DUPFD_CLOEXEC, 0) : -1);
}

void CFileWriter::Close() {
  std::lock_guard<std::mutex> trailerGuard(m_trailerLock);
  std::lock_guard<std::mutex> guard(m_writeLock);
  m_fd.Reset();
}

void CFileWriter::SetTrailerStepHookForTesting(std::function<bool(int step)> hook) {
  std::lock_guard<std::mutex> trailerGuard(m_trailerLock);
  m_stepHook = std::move(hook);
}

}  // namespace ns_KDL
