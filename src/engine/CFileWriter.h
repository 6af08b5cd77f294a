#pragma once
// The temporary file a task downloads into: created at the package's full size with its
// blocks reserved, written at the segments' offsets, and closed with the resume trailer
// (CResumeTrailer) behind the package's bytes when the task stops early.
//
// Thread safety: Write, WriteTrailer, Flush, OpenForWrite and Close may be called from any
// thread at the same time; file modifications are serialised by the file-write mutex.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/CResumeTrailer.h"
#include "engine/IFileWriter.h"
#include "platform/UniqueFd.h"

namespace ns_KDL {

class CFileWriter : public IFileWriter {
 public:
  // Results of CreateTempFile.
  enum CreateResult : int {
    CREATE_OK = 0,
    CREATE_OPEN_FAILED = 1,  // the file (or its folder) could not be created or opened
    CREATE_NO_SPACE = 2,     // the file could not reach its size: no room on the disk
    CREATE_EMPTY_PATH = 3,
  };

  // Reserves the blocks of the first length bytes of the file, as fallocate(2) with mode 0
  // does. Returns 0 or an errno value; EOPNOTSUPP makes the caller write zeros instead.
  using AllocateFn = int (*)(int fd, int64_t length);

  // Creates (replacing any old file) the temporary file at path with total bytes whose blocks
  // are reserved, so that a full disk shows here and not half-way through the download.
  // Creates the folder levels first. Returns a CreateResult; systemError gets the errno value
  // of the failure (0 on success). On failure no file is left behind. allocate replaces the
  // reservation call (tests); nullptr uses fallocate.
  static int CreateTempFile(const std::wstring& path, int64_t total, int& systemError,
                            AllocateFn allocate = nullptr);

  CFileWriter() = default;
  ~CFileWriter() override = default;
  CFileWriter(const CFileWriter&) = delete;
  CFileWriter& operator=(const CFileWriter&) = delete;

  // Opens the existing temporary file for reading and writing, closing any file held before.
  // total is the package size: the trailer goes there, and no data write may reach past it.
  // False (and logged) when the file cannot be opened.
  bool OpenForWrite(const std::wstring& path, int64_t total);
  bool IsOpen() const;

  // IFileWriter. size bytes at offset, or 0 when no file is open, the offset is negative,
  // the bytes would pass the package's end, or the write fails (each failure logged).
  int64_t Write(int64_t offset, int64_t size, const void* data) override;

  // Replaces the trailer behind the package with these missing ranges (an open end given as
  // total - 1). Ranges with start > end are complete and are left out. False, writing
  // nothing, when no range remains or the ranges cannot make a trailer (see
  // CResumeTrailer::CheckRanges); false (logged) when a write fails.
  //
  // Crash order: the package's bytes are made durable first, while the old trailer still
  // stands; then the new trailer goes over the old one in one write. A shorter list is
  // padded to the old count (CResumeTrailer::PadTo), so the file never has to be cut and
  // a process stopped at any point leaves the old trailer or the new one, both valid.
  bool WriteTrailer(const std::vector<ByteRange>& ranges);

  // Flushes the file's data to the disk. False with the errno value when it fails or no file
  // is open (EBADF).
  bool Flush(int& systemError);
  // Starts writing the file's dirty pages to the disk without waiting for them, so that a
  // later flush finds little left to do. False when no file is open.
  bool StartWriteback();
  // Closes the file if one is open.
  void Close();
  // A second descriptor of the open file (invalid when none), for reading it back while it
  // is written; it stays valid after Close.
  plat::UniqueFd Duplicate() const;

  // Tests only: called after each step of WriteTrailer (1 package synced, 2 trailer written);
  // returning false stops there as if the process had died.
  void SetTrailerStepHookForTesting(std::function<bool(int step)> hook);
  // The same for every writer of the process without a hook of its own, for tools that test
  // a process killed inside a trailer write (qev-fetch --kill-in-trailer).
  static void SetProcessTrailerStepHookForTesting(bool (*hook)(int step));

 private:
  bool WriteAll(int fd, const void* data, int64_t size, int64_t offset, int& error);
  bool StepDone(int step);

  std::mutex m_trailerLock;  // one trailer write at a time; taken before m_writeLock
  mutable std::mutex m_writeLock;  // the file-write mutex
  plat::UniqueFd m_fd;
  int64_t m_total = 0;
  std::function<bool(int)> m_stepHook;
};

}  // namespace ns_KDL
