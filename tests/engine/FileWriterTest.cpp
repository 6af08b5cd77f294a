/*
 * Tests CFileWriter, which writes a downloaded package into a temporary file, and the resume
 * trailer it appends behind the package's bytes. CreateTempFile makes and reserves the file,
 * OpenForWrite opens it for a given package size, Write puts data at an offset inside that size,
 * WriteTrailer appends the list of still-missing ranges that CResumeTrailer::ReadTrailer reads
 * back, and Close ends it. Each test runs in its own Sandbox with a fresh log, and checks the
 * exact log lines as well as the file's bytes. Some tests fork a child to get real kernel
 * refusals, deaths at random moments or a second process holding the file.
 */
#include "engine/CFileWriter.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/CFileLockers.h"
#include "engine/CResumeTrailer.h"
#include "platform/Folders.h"
#include "platform/TextConv.h"
#include "shell/simpleLog.h"
#include "support/Sandbox.h"

using ns_KDL::ByteRange;
using ns_KDL::CFileLockers;
using ns_KDL::CFileWriter;
using ns_KDL::CResumeTrailer;

namespace {

// The writer API takes wide-string paths, while the sandbox and POSIX calls here use UTF-8.
std::wstring W(const std::string& s) { return plat::Utf8ToWide(s); }

// The missing bytes of a list of ranges, as merged ranges: equal for two lists that differ
// only in how the bytes are split.
std::vector<ByteRange> Bytes(std::vector<ByteRange> ranges) {
  // Sorting by start lets one pass merge: a range joins the last merged one when it overlaps or
  // touches it (start <= end + 1), otherwise it starts a new one. Example: {10,19},{5,9},{30,39}
  // sort to {5,9},{10,19},{30,39} and merge to {5,19},{30,39}.
  std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  std::vector<ByteRange> merged;
  for (const ByteRange& r : ranges) {
    if (!merged.empty() && r.start <= merged.back().end + 1) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}
// Overload for what ReadTrailer fills: a map from each range's start to its end.
std::vector<ByteRange> Bytes(const std::map<int64_t, int64_t>& read) {
  std::vector<ByteRange> ranges;
  for (const auto& [start, end] : read) ranges.push_back({start, end});
  return Bytes(ranges);
}

// A failed stat reports size -1, so a missing file never matches an expected size, not even 0.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) st.st_size = -1;
  return st;
}

// The success of ReadWholeFile isn't checked; the tests compare the returned text directly.
std::string ReadAll(const std::string& path) {
  std::string out;
  plat::ReadWholeFile(path, out);
  return out;
}

// The package path lies several folder levels deep inside the sandbox, so creating the file also
// has to make those folders.
class FileWriterTest : public ::testing::Test {
 protected:
  qevtest::Sandbox box;
  std::string path = box.Path("/var/cache/pkg/setup.exe.~P2S");

  // The log is reset and created anew for each test, so Logged sees only this test's lines;
  // TearDown resets it again so that no log carries over.
  void SetUp() override {
    simpleLog::ResetForTesting();
    simpleLog::Create("engine.log");
  }
  void TearDown() override { simpleLog::ResetForTesting(); }
  std::string LogText() const { return box.ReadFile("/tmp/Corvane/QEV/engine.log"); }
  bool Logged(const std::string& line) const { return LogText().find(line) != std::string::npos; }

  // A file of total bytes 'a', 'b', ... ('a' + offset % 26).
  void MakePackage(int64_t total) {
    // Byte i is 'a' + i % 26, so every offset's content is known; offset 27, for example, holds
    // 'b'.
    std::string bytes;
    for (int64_t i = 0; i < total; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
    // The folders up to the last slash must exist before the atomic write can place the file.
    ASSERT_TRUE(plat::CreateFolderTree(path.substr(0, path.rfind('/') + 1)));
    ASSERT_TRUE(plat::WriteWholeFileAtomic(path, bytes));
  }
};

// ---- CreateTempFile ----

TEST_F(FileWriterTest, CreateTempFile_EmptyPathReturns3) {
  // error starts at -1 so the test sees that CreateTempFile sets it to 0 even when it refuses the
  // empty path.
  int error = -1;
  EXPECT_EQ(CFileWriter::CreateTempFile(L"", 100, error), CFileWriter::CREATE_EMPTY_PATH);
  EXPECT_EQ(error, 0);
}

TEST_F(FileWriterTest, CreateTempFile_CreatesFolderLevelsAndReservesEveryBlock) {
  // 3 MiB plus 123 bytes, a size that doesn't fill a whole number of blocks.
  const int64_t total = 3 * 1024 * 1024 + 123;
  int error = -1;
  ASSERT_EQ(CFileWriter::CreateTempFile(W(path), total, error), CFileWriter::CREATE_OK);
  EXPECT_EQ(error, 0);
  const struct stat st = StatOf(path);
  EXPECT_EQ(st.st_size, total);
  // Reserved, not sparse: the blocks are there before any byte arrives.
  EXPECT_GE(static_cast<int64_t>(st.st_blocks) * 512, total);
  const std::string log = LogText();
  // The log line carries the path, the handle and the error; only its fixed parts are matched,
  // since the handle number varies.
  EXPECT_NE(log.find("[INFO] create file=[" + path + "], hFile=["), std::string::npos) << log;
  EXPECT_NE(log.find("], error=[0].\n"), std::string::npos) << log;
}

TEST_F(FileWriterTest, CreateTempFile_ReplacesAnOldLargerFileWithZeros) {
  // An older, longer file at the path is cut to the new total of 10 bytes, and none of its letters
  // remain: all 10 bytes read back as zeros.
  MakePackage(5000);
  int error = -1;
  ASSERT_EQ(CFileWriter::CreateTempFile(W(path), 10, error), CFileWriter::CREATE_OK);
  EXPECT_EQ(ReadAll(path), std::string(10, '\0'));
}

TEST_F(FileWriterTest, CreateTempFile_ZeroTotalGivesAnEmptyFile) {
  int error = -1;
  ASSERT_EQ(CFileWriter::CreateTempFile(W(path), 0, error), CFileWriter::CREATE_OK);
  EXPECT_EQ(StatOf(path).st_size, 0);
}

TEST_F(FileWriterTest, CreateTempFile_NegativeTotalCannotReachItsSize) {
  int error = -1;
  // A negative total can't be reserved: the result is CREATE_NO_SPACE with EINVAL, and no file is
  // left behind.
  EXPECT_EQ(CFileWriter::CreateTempFile(W(path), -1, error), CFileWriter::CREATE_NO_SPACE);
  EXPECT_EQ(error, EINVAL);
  EXPECT_FALSE(plat::PathExists(path));
}

TEST_F(FileWriterTest, CreateTempFile_FolderThatCannotBeMadeFailsToCreate) {
  // A plain file where a parent folder belongs makes the open fail with ENOTDIR, errno 20, which
  // the log shows beside hFile -1.
  box.WriteFile("/var/cache/pkg", "a file where the folder should be");
  int error = -1;
  EXPECT_EQ(CFileWriter::CreateTempFile(W(path), 10, error), CFileWriter::CREATE_OPEN_FAILED);
  EXPECT_EQ(error, ENOTDIR);
  EXPECT_TRUE(Logged("[INFO] create file=[" + path + "], hFile=[-1], error=[20].\n")) << LogText();
}

// As root a write through a planted link or a second name (hard link) would change any file
// of the machine: the temporary file is always made new, and only a plain file with one name
// is opened or read for a resume.
TEST_F(FileWriterTest, LinksAndSecondNamesAreNeverWrittenThrough) {
  const std::string victim = box.Path("/etc/victim.conf");
  // A trailer that marks bytes 0 to 9 as missing, so the victim's content passes as a 10-byte
  // package with a resume list.
  const std::string trailer = CResumeTrailer::Encode({{0, 9}});
  struct Case {
    const char* name;
    bool hardLink;
  };
  for (const Case& c : {Case{"symbolic link", false}, Case{"hard link", true}}) {
    SCOPED_TRACE(c.name);
    ::unlink(path.c_str());
    // The victim even looks like a resumable file of 10 bytes.
    box.WriteFile("/etc/victim.conf", "0123456789" + trailer);
    ASSERT_TRUE(plat::CreateFolderTree(path.substr(0, path.rfind('/') + 1)));
    // Plants a symbolic link or a hard link to the victim at the package path, the path the writer
    // will use.
    ASSERT_EQ(c.hardLink ? ::link(victim.c_str(), path.c_str()) : ::symlink(victim.c_str(), path.c_str()), 0);

    std::map<int64_t, int64_t> ranges;
    // ReadTrailer refuses the symbolic link but reads the hard link, while OpenForWrite refuses
    // both, so the write that follows puts nothing anywhere.
    EXPECT_EQ(CResumeTrailer::ReadTrailer(W(path), 10, ranges), c.hardLink) << "a link is not read";
    CFileWriter writer;
    EXPECT_FALSE(writer.OpenForWrite(W(path), 10));
    EXPECT_EQ(writer.Write(0, 4, "evil"), 0);

    int error = -1;
    // CreateTempFile replaces the link with a new regular file of one name, which lstat confirms
    // without following links; the victim keeps its bytes.
    ASSERT_EQ(CFileWriter::CreateTempFile(W(path), 10, error), CFileWriter::CREATE_OK);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(ReadAll(victim), "0123456789" + trailer);
    // Once the path is a fresh file, opening and writing work, and only that file changes.
    ASSERT_TRUE(writer.OpenForWrite(W(path), 10));
    EXPECT_EQ(writer.Write(0, 4, "good"), 4);
    writer.Close();
    EXPECT_EQ(ReadAll(victim), "0123456789" + trailer);
  }
}

// Passed as CreateTempFile's optional reservation function; it returns g_allocateError on every
// call, so each test picks the failure. The global keeps its value between tests, which is why
// each test sets it first.
int g_allocateError = 0;
int FakeAllocate(int /*fd*/, int64_t /*length*/) { return g_allocateError; }

TEST_F(FileWriterTest, CreateTempFile_MapsReservationFailures) {
  struct Case {
    int allocateError;
    int result;
  };
  // Out-of-space kinds of error become CREATE_NO_SPACE and all others CREATE_OPEN_FAILED; in both
  // groups the errno is passed out unchanged and the partly made file is removed.
  const Case cases[] = {
      {ENOSPC, CFileWriter::CREATE_NO_SPACE},
      {EDQUOT, CFileWriter::CREATE_NO_SPACE},
      {EFBIG, CFileWriter::CREATE_NO_SPACE},
      {EIO, CFileWriter::CREATE_OPEN_FAILED},
      {EBADF, CFileWriter::CREATE_OPEN_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.allocateError));
    g_allocateError = c.allocateError;
    int error = -1;
    EXPECT_EQ(CFileWriter::CreateTempFile(W(path), 1 << 20, error, FakeAllocate), c.result);
    EXPECT_EQ(error, c.allocateError);
    EXPECT_FALSE(plat::PathExists(path)) << "a failed creation leaves no file";
  }
}

TEST_F(FileWriterTest, CreateTempFile_WritesZerosWhereReservationIsUnsupported) {
  // EOPNOTSUPP makes CreateTempFile fall back to writing zeros itself: the 200 KiB + 7 byte file
  // still gets its full size and its blocks, and reads back as zeros.
  g_allocateError = EOPNOTSUPP;
  const int64_t total = 200 * 1024 + 7;
  int error = -1;
  ASSERT_EQ(CFileWriter::CreateTempFile(W(path), total, error, FakeAllocate), CFileWriter::CREATE_OK);
  const struct stat st = StatOf(path);
  EXPECT_EQ(st.st_size, total);
  EXPECT_GE(static_cast<int64_t>(st.st_blocks) * 512, total);
  EXPECT_EQ(ReadAll(path), std::string(static_cast<size_t>(total), '\0'));
}

// A real refusal from the kernel: a file-size limit makes extending fail like a full disk.
TEST_F(FileWriterTest, CreateTempFile_SizeTheSystemRefusesIsNoSpace) {
  // Runs in a child so that the file-size limit and the ignored signal don't touch the test
  // process. SIGXFSZ is ignored so that passing the 1 MiB limit with a 4 MiB file returns EFBIG
  // instead of killing the child.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1 << 20, 1 << 20};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(90);
    // The exit status carries the verdict: 0 on success, 90 if the limit couldn't be set, 10 +
    // result otherwise. _exit skips the atexit handlers and static destructors the child shares
    // with the parent.
    int error = 0;
    const int result = CFileWriter::CreateTempFile(W(path), 4 << 20, error);
    const bool gone = ::access(path.c_str(), F_OK) != 0;
    ::_exit(result == CFileWriter::CREATE_NO_SPACE && error == EFBIG && gone ? 0 : 10 + result);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- OpenForWrite and Write ----

TEST_F(FileWriterTest, OpenForWrite_MissingFileFails) {
  CFileWriter writer;
  // A missing file fails with ENOENT, errno 2, and leaves the writer closed.
  EXPECT_FALSE(writer.OpenForWrite(W(path), 10));
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_TRUE(Logged("[ERROR] multi, open file=[" + path + "] for write failed! error=[2].\n")) << LogText();
}

TEST_F(FileWriterTest, Write_WithoutAnOpenFileWritesNothing) {
  CFileWriter writer;
  EXPECT_EQ(writer.Write(0, 4, "abcd"), 0);
}

TEST_F(FileWriterTest, Write_LandsAtItsOffset) {
  int error = 0;
  // 0 is CREATE_OK.
  ASSERT_EQ(CFileWriter::CreateTempFile(W(path), 16, error), 0);
  CFileWriter writer;
  ASSERT_TRUE(writer.OpenForWrite(W(path), 16));
  // Writes in any order land at their offsets: bytes 3 to 11 are never written and stay zero from
  // creation, 12 + 4 reaches exactly byte 15, and a zero length writes nothing and returns 0.
  EXPECT_EQ(writer.Write(12, 4, "WXYZ"), 4);
  EXPECT_EQ(writer.Write(0, 3, "abc"), 3);
  EXPECT_EQ(writer.Write(5, 0, "ignored"), 0);
  writer.Close();
  EXPECT_EQ(ReadAll(path), std::string("abc", 3) + std::string(9, '\0') + "WXYZ");
}

TEST_F(FileWriterTest, Write_RefusesNegativeOffset) {
  MakePackage(16);
  CFileWriter writer;
  ASSERT_TRUE(writer.OpenForWrite(W(path), 16));
  // A negative offset is refused at the seek with EINVAL, errno 22.
  EXPECT_EQ(writer.Write(-1, 4, "abcd"), 0);
  EXPECT_TRUE(Logged("[ERROR] multi, write file data failed! seek failed, err=[22].\n")) << LogText();
}

TEST_F(FileWriterTest, Write_NeverReachesPastThePackage) {
  MakePackage(16);
  CFileWriter writer;
  ASSERT_TRUE(writer.OpenForWrite(W(path), 16));
  // A trailer now follows the 16 package bytes, so any write past byte 15 would overwrite the
  // trailer.
  ASSERT_TRUE(writer.WriteTrailer({{0, 15}}));
  const std::string before = ReadAll(path);
  // Each of these reaches past byte 15: 14 + 4 ends at 17, offset 16 is past the last byte, and
  // INT64_MAX + 1 overflows. All are refused; 12 + 4 ends exactly at 15 and is allowed. The log
  // shows EFBIG, errno 27.
  EXPECT_EQ(writer.Write(14, 4, "abcd"), 0);
  EXPECT_EQ(writer.Write(16, 1, "x"), 0);
  EXPECT_EQ(writer.Write(INT64_MAX, 1, "x"), 0);
  EXPECT_EQ(writer.Write(12, 4, "abcd"), 4) << "the last bytes of the package are writable";
  writer.Close();
  const std::string after = ReadAll(path);
  EXPECT_EQ(after.substr(16), before.substr(16)) << "the trailer is untouched";
  EXPECT_TRUE(Logged("[ERROR] multi, write file data failed! write size=[4], err=[27].\n")) << LogText();
}

TEST_F(FileWriterTest, Write_FailureReturnsZeroAndLogsTheError) {
  CFileWriter writer;
  // Opened with a package size of 0; every write to /dev/full fails with ENOSPC, errno 28, and
  // Write returns 0.
  ASSERT_TRUE(writer.OpenForWrite(L"/dev/full", 0));  // every write: no space left
  EXPECT_EQ(writer.Write(0, 16, "0123456789abcdef"), 0);
  EXPECT_TRUE(Logged("[ERROR] multi, write file data failed! write size=[16], err=[28].\n")) << LogText();
}

TEST_F(FileWriterTest, Write_FromManyThreadsLandsAtEachOffset) {
  constexpr int kThreads = 8;
  constexpr int kBlocksPerThread = 40;
  // 8 threads of 40 blocks each give 320 blocks, a total of 1,309,760 bytes.
  constexpr int64_t kBlock = 4093;  // not a multiple of any page or sector
  constexpr int64_t kTotal = kBlock * kThreads * kBlocksPerThread;
  // Each byte depends on its block and its offset within it, so a block written at the wrong place
  // shows as wrong bytes; for example, block 1 starts with byte 31.
  auto byteAt = [](int64_t block, int64_t i) { return static_cast<char>((block * 31 + i * 7) & 0xff); };

  int error = 0;
  ASSERT_EQ(CFileWriter::CreateTempFile(W(path), kTotal, error), 0);
  CFileWriter writer;
  ASSERT_TRUE(writer.OpenForWrite(W(path), kTotal));
  std::vector<std::thread> threads;
  // One counter per thread, so the threads never share a variable.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Thread t owns the interleaved blocks t, t + kThreads, ... and writes them backwards.
      for (int k = kBlocksPerThread - 1; k >= 0; --k) {
        const int64_t block = static_cast<int64_t>(k) * kThreads + t;
        std::string data(kBlock, '\0');
        for (int64_t i = 0; i < kBlock; ++i) data[static_cast<size_t>(i)] = byteAt(block, i);
        if (writer.Write(block * kBlock, kBlock, data.data()) != kBlock) ++failures[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  writer.Close();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0);

  const std::string content = ReadAll(path);
  ASSERT_EQ(static_cast<int64_t>(content.size()), kTotal);
  int64_t wrong = 0;
  // Every byte of the file is checked against the pattern for its block and its offset in that
  // block.
  for (int64_t off = 0; off < kTotal; ++off) {
    if (content[static_cast<size_t>(off)] != byteAt(off / kBlock, off % kBlock)) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
}

// ---- WriteTrailer ----

TEST_F(FileWriterTest, WriteTrailer_PutsTheExactLayoutBehindThePackage) {
  MakePackage(40);
  CFileWriter writer;
  ASSERT_TRUE(writer.OpenForWrite(W(path), 40));
  ASSERT_TRUE(writer.WriteTrailer({{20, 39}, {5, 9}}));
  writer.Close();
  const std::string content = ReadAll(path);
  // Each pair is two 8-byte values in the order given, then an 8-byte count: 40 + 2 * 16 + 8 = 80
  // bytes. The expected bytes below put the low byte first.
  ASSERT_EQ(content.size(), 40u + 16 * 2 + 8);
  EXPECT_EQ(content.substr(0, 26), "abcdefghijklmnopqrstuvwxyz") << "the package bytes stay";
  const unsigned char expected[] = {
      20, 0, 0, 0, 0, 0, 0, 0, 39, 0, 0, 0, 0, 0, 0, 0,  // first pair, in the order given
      5,  0, 0, 0, 0, 0, 0, 0, 9,  0, 0, 0, 0, 0, 0, 0,  // second pair
      2,  0, 0, 0, 0, 0, 0, 0,                           // the count
  };
  EXPECT_EQ(content.substr(40), std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

TEST_F(FileWriterTest, WriteTrailer_ReplacesTheOldTrailerWhateverItsLength) {
  const int64_t total = 1000;
  MakePackage(total);
  CFileWriter writer;
  ASSERT_TRUE(writer.OpenForWrite(W(path), total));
  // Lists of 3, 1, 2 and 4 ranges, each narrowing the one before.
  const std::vector<std::vector<ByteRange>> rounds = {
      {{100, 199}, {300, 399}, {500, 999}},
      {{150, 199}},
      {{160, 199}, {320, 399}},
      {{170, 199}, {330, 399}, {600, 699}, {800, 899}},
  };
  int64_t longest = 0;
  for (const auto& ranges : rounds) {
    ASSERT_TRUE(writer.WriteTrailer(ranges));
    // Never shorter than the one before: a shorter list is split to the old count.
    longest = std::max<int64_t>(longest, static_cast<int64_t>(ranges.size()));
    // The length follows the longest list so far: total + SizeFor(3) for the first three rounds,
    // then total + SizeFor(4).
    EXPECT_EQ(StatOf(path).st_size, total + CResumeTrailer::SizeFor(longest));
    std::map<int64_t, int64_t> read;
    ASSERT_TRUE(CResumeTrailer::ReadTrailer(W(path), total, read));
    // Merged bytes are compared, because a shorter list may read back split into more ranges.
    EXPECT_EQ(Bytes(read), Bytes(ranges));
  }
}

TEST_F(FileWriterTest, WriteTrailer_LeavesOutCompletedSegments) {
  MakePackage(100);
  CFileWriter writer;
  ASSERT_TRUE(writer.OpenForWrite(W(path), 100));
  // A segment that saved its whole range reports start = end + 1: nothing of it is missing.
  ASSERT_TRUE(writer.WriteTrailer({{50, 49}, {10, 19}, {100, 99}}));
  std::map<int64_t, int64_t> read;
  ASSERT_TRUE(CResumeTrailer::ReadTrailer(W(path), 100, read));
  EXPECT_EQ(read, (std::map<int64_t, int64_t>{{10, 19}}));
}

TEST_F(FileWriterTest, WriteTrailer_NothingMissingWritesNothing) {
  MakePackage(100);
  CFileWriter writer;
  ASSERT_TRUE(writer.OpenForWrite(W(path), 100));
  // An empty list, or one made only of completed segments, returns false and appends nothing, so
  // the file stays 100 bytes.
  EXPECT_FALSE(writer.WriteTrailer({}));
  EXPECT_FALSE(writer.WriteTrailer({{60, 59}}));
  EXPECT_EQ(StatOf(path).st_size, 100);
}

TEST_F(FileWriterTest, WriteTrailer_RefusesRangesNoReaderWouldAccept) {
  MakePackage(100);
  CFileWriter writer;
  ASSERT_TRUE(writer.OpenForWrite(W(path), 100));
  // A valid trailer goes first, so the test can check that each refusal leaves it as it was.
  ASSERT_TRUE(writer.WriteTrailer({{0, 9}}));
  const std::string before = ReadAll(path);
  const std::vector<std::vector<ByteRange>> bad = {
      {{0, 50}, {40, 60}},  // overlapping
      {{90, 100}},          // past the package's last byte
      {{-5, 3}},            // negative
      {{10, 19}, {10, 19}},  // the same range twice
  };
  // All four lists are refused; only the overlap's reason is checked in the log.
  for (const auto& ranges : bad) EXPECT_FALSE(writer.WriteTrailer(ranges));
  EXPECT_EQ(ReadAll(path), before) << "a refused trailer leaves the file as it was";
  EXPECT_TRUE(Logged("[ERROR] multi, write cache info failed! bad ranges, reason=[overlapping ranges].\n"))
      << LogText();
}

TEST_F(FileWriterTest, WriteTrailer_WithoutAnOpenFileFails) {
  CFileWriter writer;
  EXPECT_FALSE(writer.WriteTrailer({{0, 9}}));
}

TEST_F(FileWriterTest, WriteTrailer_FailedWriteIsLogged) {
  CFileWriter writer;
  ASSERT_TRUE(writer.OpenForWrite(L"/dev/full", 100));
  // On /dev/full the trailer write fails, and the log names the count as the write that failed.
  EXPECT_FALSE(writer.WriteTrailer({{0, 9}}));
  EXPECT_TRUE(Logged("[ERROR] multi, write cache info failed! write count.\n")) << LogText();
}

// Stopping a trailer write at any step (the process dies there) leaves the old trailer or the
// new one, never a file that a reader refuses or misreads.
TEST_F(FileWriterTest, WriteTrailer_StoppedAtAnyStepLeavesTheOldOrTheNewTrailer) {
  const int64_t total = 4096;
  struct Case {
    const char* name;
    std::vector<ByteRange> before;
    std::vector<ByteRange> after;
  };
  const Case cases[] = {
      {"same length", {{100, 199}, {300, 399}}, {{150, 199}, {350, 399}}},
      {"shorter", {{100, 199}, {300, 399}, {500, 4095}}, {{150, 199}}},
      {"longer", {{100, 199}}, {{150, 170}, {171, 199}, {4000, 4095}}},
  };
  for (const Case& c : cases) {
    for (int stopAt = 1; stopAt <= 2; ++stopAt) {
      SCOPED_TRACE(std::string(c.name) + ", stopped after step " + std::to_string(stopAt));
      MakePackage(total);
      CFileWriter writer;
      ASSERT_TRUE(writer.OpenForWrite(W(path), total));
      ASSERT_TRUE(writer.WriteTrailer(c.before));
      // The hook is called with each step number and a false return stops the write there: with
      // stopAt 1, step 1 is stopped and the old list must remain; with stopAt 2, step 1 runs and
      // the new list must already read back.
      writer.SetTrailerStepHookForTesting([stopAt](int step) { return step < stopAt; });
      EXPECT_FALSE(writer.WriteTrailer(c.after));
      std::map<int64_t, int64_t> read;
      ASSERT_TRUE(CResumeTrailer::ReadTrailer(W(path), total, read));
      EXPECT_EQ(Bytes(read), Bytes(stopAt == 1 ? c.before : c.after));
    }
  }
}

// The same with real deaths: a child rewrites the trailer with longer and shorter lists in a
// loop and is killed at random moments; what it leaves is always one of its lists.
TEST_F(FileWriterTest, WriteTrailer_KilledAnyMomentLeavesAValidTrailer) {
  const int64_t total = 1 << 20;
  // Lists of 1, 3, 2 and 5 ranges, so the child's rewrites alternate between growing and shrinking
  // the trailer.
  const std::vector<std::vector<ByteRange>> lists = {
      {{0, 99999}},
      {{1000, 99999}, {200000, 299999}, {400000, 499999}},
      {{2000, 99999}, {250000, 299999}},
      {{3000, 99999}, {260000, 299999}, {500000, 599999}, {700000, 799999}, {900000, total - 1}},
  };
  std::vector<std::vector<ByteRange>> seen;  // each list's bytes
  // Each list's merged bytes are stored once, to compare against whatever the child leaves behind.
  for (const auto& l : lists) seen.push_back(Bytes(l));
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    MakePackage(total);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CFileWriter writer;
      if (!writer.OpenForWrite(W(path), total)) ::_exit(1);
      // The child rewrites the trailer without end until it is killed.
      for (size_t i = 0;; ++i) writer.WriteTrailer(lists[i % lists.size()]);
    }
    // Long enough for some writes, at a different point of the loop each round.
    ::usleep(static_cast<useconds_t>(20000 + round * 1700));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::map<int64_t, int64_t> read;
    // MakePackage writes a fresh file each round, so a length equal to total means no trailer was
    // written yet.
    if (StatOf(path).st_size == total) continue;  // killed before the first trailer
    ASSERT_TRUE(CResumeTrailer::ReadTrailer(W(path), total, read)) << StatOf(path).st_size;
    // The trailer read back must match one of the four lists byte for byte after merging.
    EXPECT_NE(std::find(seen.begin(), seen.end(), Bytes(read)), seen.end());
  }
}

// ---- Flush and Close ----

TEST_F(FileWriterTest, Flush_NeedsAnOpenFile) {
  CFileWriter writer;
  int error = 0;
  // With no open file, Flush fails with EBADF; once a file is open it succeeds with error 0; after
  // Close the writer reports closed and Write returns 0.
  EXPECT_FALSE(writer.Flush(error));
  EXPECT_EQ(error, EBADF);
  MakePackage(10);
  ASSERT_TRUE(writer.OpenForWrite(W(path), 10));
  EXPECT_TRUE(writer.Flush(error));
  EXPECT_EQ(error, 0);
  writer.Close();
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_EQ(writer.Write(0, 1, "x"), 0);
}

// ---- ReportFileLockers ----

TEST_F(FileWriterTest, ReportFileLockers_NamesAChildThatHoldsTheFile) {
  MakePackage(10);
  // ready tells the parent whether the child could open the file ('y' or 'n'); release keeps the
  // child alive until the parent closes its write end, when the read returns 0.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    const int fd = ::open(path.c_str(), O_RDONLY);
    const char ok = fd >= 0 ? 'y' : 'n';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
    char c;
    while (::read(release[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');

  // This process holds it too; it is never listed.
  const int own = ::open(path.c_str(), O_RDONLY);
  const std::vector<ns_KDL::FileLocker> lockers = CFileLockers::Find(W(path));
  CFileLockers::ReportFileLockers(W(path));
  ::close(own);

  ASSERT_EQ(lockers.size(), 1u);
  // The child is listed under this test's own program name, since a forked child runs the same
  // program.
  EXPECT_EQ(lockers[0].pid, child);
  EXPECT_EQ(lockers[0].name, plat::OwnExeFileName());
  EXPECT_TRUE(Logged("[WARN] process=[" + std::to_string(child) + "][" + plat::OwnExeFileName() +
                     "] locked the file=[" + path + "] \n"))
      << LogText();

  ::close(release[1]);
  ::close(ready[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // After waitpid the child and its open descriptor are gone, so Find returns an empty list.
  EXPECT_TRUE(CFileLockers::Find(W(path)).empty()) << "the lock ends with the process";
}

TEST_F(FileWriterTest, ReportFileLockers_MissingFileLogsNothing) {
  // A missing file gives no lockers and no warning in the log.
  CFileLockers::ReportFileLockers(W(path));
  EXPECT_TRUE(CFileLockers::Find(W(path)).empty());
  EXPECT_FALSE(Logged("locked the file")) << LogText();
}

}  // namespace
