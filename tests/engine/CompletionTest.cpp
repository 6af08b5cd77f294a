/*
 * Tests CCompletion, the step that turns a finished temporary download into the final file:
 * cutting off the resume trailer, checking size and MD5, and renaming, each with its own retries,
 * waits, status codes and log lines. The fixture builds each CCompletion through Make, which
 * replaces the real sleeps with a recorder and collects the MD5, match and failure notifications,
 * so a test can check the exact wait schedule without waiting. Holder forks a process that keeps
 * the file open, with or without a read lease, to produce the sharing errors the retries are for.
 * Log lines are compared word for word with the engine log the fixture creates.
 */
#include "engine/CCompletion.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "engine/CFileWriter.h"
#include "engine/CResumeTrailer.h"
#include "engine/DownloadStatus.h"
#include "engine/Md5.h"
#include "platform/Folders.h"
#include "platform/TextConv.h"
#include "shell/simpleLog.h"
#include "support/Sandbox.h"

using ns_KDL::ByteRange;
using ns_KDL::CCompletion;
using ns_KDL::CFileWriter;
using ns_KDL::CResumeTrailer;

namespace {

std::wstring W(const std::string& s) { return plat::Utf8ToWide(s); }

// ASCII only; the completion reports digests in upper case, so expected digests are upper-cased
// before comparing.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// stat follows links; -1 on failure keeps a missing file apart from an empty one.
int64_t SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

std::string ReadAll(const std::string& path) {
  std::string out;
  plat::ReadWholeFile(path, out);
  return out;
}

// Searches again from one past each hit, so overlapping matches count too.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Another process holding the file open until Release, optionally with a read lease, so
// that opening the file for writing fails with EWOULDBLOCK as a scanner's sharing would.
class Holder {
 public:
  // The child answers 'y' on ready once the file is open and, if asked, leased; it then waits for
  // end of file on m_release, which comes when Release closes the write end. If a pipe or the fork
  // fails, m_pid stays -1 or below and Ok() is false.
  Holder(const std::string& path, bool lease) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(m_release) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::signal(SIGIO, SIG_IGN);  // the lease-break signal
      ::close(ready[0]);
      ::close(m_release[1]);
      // A read lease can only be taken through a descriptor opened read-only, and fails while any
      // process has the file open for writing.
      const int fd = ::open(path.c_str(), O_RDONLY);
      const bool ok = fd >= 0 && (!lease || ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0);
      const char c = ok ? 'y' : 'n';
      if (::write(ready[1], &c, 1) != 1) ::_exit(2);
      char d;
      // Blocks until the parent closes its end of m_release, then exits, which drops the open file
      // and the lease.
      while (::read(m_release[0], &d, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(m_release[0]);
    char c = 0;
    // Blocks until the child has answered, so the file is already held when the constructor
    // returns.
    m_ok = m_pid > 0 && ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  // A holder a test never released is ended here.
  ~Holder() { Release(); }
  bool Ok() const { return m_ok; }
  pid_t Pid() const { return m_pid; }
  // Ends the process and waits for it, so the file and any lease are let go.
  void Release() {
    if (m_pid <= 0) return;
    ::close(m_release[1]);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    // With -1 a second Release, such as the destructor's, does nothing.
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  int m_release[2] = {-1, -1};
  bool m_ok = false;
};

class CompletionTest : public ::testing::Test {
 protected:
  qevtest::Sandbox box;
  // The partial name is the final name plus .~P2S, as the downloader names its partial packages.
  std::string finalPath = box.Path("/var/cache/pkg/setup.exe");
  std::string tempPath = finalPath + ".~P2S";
  std::string package;
  std::vector<int> delays;
  std::vector<std::string> md5Notes;
  int matchedNotes = 0;
  std::vector<std::pair<int32_t, int32_t>> failures;

  void SetUp() override {
    simpleLog::ResetForTesting();
    simpleLog::Create("engine.log");
    // 10000 bytes cycling a to z, so a damaged byte written as '#' can never match the package.
    for (int i = 0; i < 10000; ++i) package.push_back(static_cast<char>('a' + i % 26));
    ASSERT_TRUE(plat::CreateFolderTree(box.Path("/var/cache/pkg/")));
  }
  void TearDown() override { simpleLog::ResetForTesting(); }
  // The file simpleLog::Create("engine.log") writes, read at its sandboxed path.
  std::string LogText() const { return box.ReadFile("/tmp/Corvane/QEV/engine.log"); }
  bool Logged(const std::string& line) const { return LogText().find(line) != std::string::npos; }
  std::string PackageMd5() const { return Upper(ns_KDL::Md5OfBytes(package.data(), package.size())); }

  // The temporary file as the last attempt leaves it: the package and a trailer behind it.
  void WriteTempWithTrailer() {
    // With these two ranges the trailer is 40 bytes, which is why a size check on the uncut file
    // logs local_size 10040.
    const std::string trailer = CResumeTrailer::Encode({ByteRange{100, 199}, ByteRange{5000, 5999}});
    ASSERT_TRUE(plat::WriteWholeFileAtomic(tempPath, package + trailer));
  }

  // A negative total stands for the package's size; the sleeper only records each wait, so no test
  // actually sleeps.
  CCompletion Make(const std::string& expectedMd5, int64_t total = -1) {
    CCompletion c(W(tempPath), W(finalPath), total < 0 ? static_cast<int64_t>(package.size()) : total,
                  expectedMd5);
    c.SetSleeper([this](int ms) { delays.push_back(ms); });
    CCompletion::Notify notify;
    notify.onFileMd5 = [this](const std::string& md5) { md5Notes.push_back(md5); };
    notify.onMd5Matched = [this] { ++matchedNotes; };
    notify.onFileOperationFailed = [this](int32_t kind, int32_t error) { failures.emplace_back(kind, error); };
    c.SetNotify(std::move(notify));
    return c;
  }
};

// ---- Completion ----

struct ExpectedCase {
  const char* name;
  // Turns the package's digest into the expected text handed to CCompletion.
  std::string (*expected)(const std::string& md5);
};

class CompletionExpectedTest : public CompletionTest, public ::testing::WithParamInterface<ExpectedCase> {};

// The writer is open, so Complete must flush and close it before cutting the trailer and renaming;
// with nothing failing, no wait is taken.
TEST_P(CompletionExpectedTest, Complete_StripsChecksAndRenames) {
  WriteTempWithTrailer();
  CFileWriter writer;
  ASSERT_TRUE(writer.OpenForWrite(W(tempPath), static_cast<int64_t>(package.size())));
  CCompletion c = Make(GetParam().expected(PackageMd5()));

  ASSERT_TRUE(c.Complete(writer)) << LogText();
  EXPECT_EQ(c.Status(), ns_KDL::DS_SUCCESS);
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_FALSE(plat::PathExists(tempPath));
  EXPECT_EQ(ReadAll(finalPath), package);
  EXPECT_EQ(md5Notes, std::vector<std::string>{PackageMd5()});
  EXPECT_EQ(matchedNotes, 1);
  EXPECT_TRUE(failures.empty());
  EXPECT_TRUE(delays.empty());
  EXPECT_TRUE(Logged("[INFO] multi, flush file buffers ok, cost=[")) << LogText();
  EXPECT_TRUE(Logged("[INFO] multi, check md5 ok .  retry=[0], file_md5=[" + PackageMd5() + "].\n")) << LogText();
  EXPECT_FALSE(Logged("[ERROR]")) << LogText();
}

// The MD5 compare ignores case, and an expected text may list several digests separated by ',' or
// ';', any one of which may match.
INSTANTIATE_TEST_SUITE_P(
    Expected, CompletionExpectedTest,
    ::testing::Values(
        ExpectedCase{"Exact", [](const std::string& md5) { return md5; }},
        ExpectedCase{"LowerCase", [](const std::string& md5) { return plat::ToLowerAscii(md5); }},
        ExpectedCase{"FirstOfTwo", [](const std::string& md5) { return md5 + "," + Upper(ns_KDL::Md5OfBytes("x", 1)); }},
        ExpectedCase{"SecondOfTwo", [](const std::string& md5) { return Upper(ns_KDL::Md5OfBytes("x", 1)) + "," + md5; }},
        ExpectedCase{"OtherSeparator", [](const std::string& md5) { return Upper(ns_KDL::Md5OfBytes("x", 1)) + ";" + md5; }}),
    [](const ::testing::TestParamInfo<ExpectedCase>& info) { return std::string(info.param.name); });

// The writer was never opened, so no flush is logged, and the rename replaces the older final
// file.
TEST_F(CompletionTest, Complete_ReplacesAnExistingFinalFile) {
  WriteTempWithTrailer();
  ASSERT_TRUE(plat::WriteWholeFileAtomic(finalPath, "an older package"));
  CFileWriter writer;
  CCompletion c = Make(PackageMd5());
  ASSERT_TRUE(c.Complete(writer)) << LogText();
  EXPECT_EQ(ReadAll(finalPath), package);
  EXPECT_FALSE(plat::PathExists(tempPath));
  EXPECT_FALSE(Logged("flush file buffers")) << "no open file, nothing to flush";
}

// An expected text too short to be a digest makes Complete skip the MD5 step altogether and still
// succeed.
TEST_F(CompletionTest, Complete_EmptyOrShortMd5SkipsTheCheck) {
  for (const std::string expected : {"", "ABC"}) {
    WriteTempWithTrailer();
    CFileWriter writer;
    CCompletion c = Make(expected);
    ASSERT_TRUE(c.Complete(writer)) << expected << LogText();
    EXPECT_EQ(ReadAll(finalPath), package);
    EXPECT_TRUE(md5Notes.empty());
    EXPECT_EQ(matchedNotes, 0);
  }
  EXPECT_FALSE(Logged("check md5")) << LogText();
}

TEST_F(CompletionTest, Complete_TrailerThatCannotBeCutGivesStatus12) {
  WriteTempWithTrailer();
  // The lease makes every trailer cut fail with EWOULDBLOCK: 15 tries waiting 1000 × i ms, then
  // the size check sees 10040 against 10000 and reports FAIL_SIZE with error 0, and the MD5 step
  // is never reached.
  Holder holder(tempPath, /*lease=*/true);  // never lets go
  ASSERT_TRUE(holder.Ok()) << "leases need a local file system";
  CFileWriter writer;
  CCompletion c = Make(PackageMd5());
  EXPECT_FALSE(c.Complete(writer));
  EXPECT_EQ(c.Status(), ns_KDL::DS_FILE_SIZE_ERROR);
  std::vector<int> expected;
  for (int i = 1; i <= 15; ++i) expected.push_back(i * 1000);
  EXPECT_EQ(delays, expected);
  EXPECT_EQ(failures, (std::vector<std::pair<int32_t, int32_t>>{{CCompletion::FAIL_SIZE, 0}}));
  EXPECT_TRUE(Logged("[ERROR] multi, check file size incorrect! local_size=[10040], dst_size=[10000]\n")) << LogText();
  EXPECT_EQ(Count(LogText(), "[ERROR] multi, remove cache info failed!"), 15u);
  EXPECT_TRUE(plat::PathExists(tempPath)) << "the downloader deletes it before the next attempt";
  EXPECT_FALSE(plat::PathExists(finalPath));
  EXPECT_TRUE(md5Notes.empty()) << "no MD5 check after a size mismatch";
}

// A 4000-byte file passes the size step because it is extended to 10000 bytes; the MD5 then fails,
// leaving the extended file behind.
TEST_F(CompletionTest, Complete_ShortFileIsExtendedAndCaughtByTheMd5) {
  ASSERT_TRUE(plat::WriteWholeFileAtomic(tempPath, package.substr(0, 4000)));
  CFileWriter writer;
  CCompletion c = Make(PackageMd5());
  EXPECT_FALSE(c.Complete(writer));
  EXPECT_EQ(c.Status(), ns_KDL::DS_MD5_FAILED);
  EXPECT_EQ(SizeOf(tempPath), static_cast<int64_t>(package.size()));
  EXPECT_FALSE(plat::PathExists(finalPath));
}

// Five checks (retry 0 to 4) with 300, 600, 900 and 1200 ms between them, then one re-flush after
// 1000 ms and a last check; every step is logged, the final error only once.
TEST_F(CompletionTest, Complete_Md5MismatchRetriesWithItsDelaysThenGivesStatus11) {
  WriteTempWithTrailer();
  const std::string wrong = Upper(ns_KDL::Md5OfBytes("other", 5));
  CFileWriter writer;
  ASSERT_TRUE(writer.OpenForWrite(W(tempPath), static_cast<int64_t>(package.size())));
  CCompletion c = Make(wrong);
  EXPECT_FALSE(c.Complete(writer));
  EXPECT_EQ(c.Status(), ns_KDL::DS_MD5_FAILED);
  EXPECT_EQ(delays, (std::vector<int>{300, 600, 900, 1200, 1000}));
  EXPECT_EQ(md5Notes, std::vector<std::string>{PackageMd5()}) << "only the first check notifies";
  EXPECT_EQ(matchedNotes, 0);
  EXPECT_TRUE(plat::PathExists(tempPath)) << "the downloader deletes it before the next attempt";
  EXPECT_FALSE(plat::PathExists(finalPath));

  const std::string log = LogText();
  // Retry r, from 1 to 4, waits r × 300 ms before its check.
  for (int r = 1; r <= 4; ++r) {
    EXPECT_NE(log.find("[INFO] multi, check md5 retry=[" + std::to_string(r) + "/5], delay=[" +
                       std::to_string(r * 300) + "]ms.\n"),
              std::string::npos)
        << log;
  }
  for (int r = 0; r <= 4; ++r) {
    EXPECT_NE(log.find("[WARN] multi, check md5 failed! retry=[" + std::to_string(r) + "/5], file_md5=[" +
                       PackageMd5() + "], expected=[" + wrong + "].\n"),
              std::string::npos)
        << log;
  }
  EXPECT_NE(log.find("[WARN] multi, all retries failed, try flush file buffers again.\n"), std::string::npos);
  EXPECT_NE(log.find("[INFO] multi, re-flush file buffers ok, cost=["), std::string::npos);
  EXPECT_NE(log.find("[ERROR] multi, check md5 still failed after re-flush! file_md5=[" + PackageMd5() + "].\n"),
            std::string::npos);
  EXPECT_NE(log.find("[ERROR] multi, check md5 failed after all retries!\n"), std::string::npos);
  EXPECT_EQ(Count(log, "[ERROR] multi, check md5 failed after all retries!"), 1u);
}

// ---- CheckMd5 ----

TEST_F(CompletionTest, CheckMd5_MatchesWhenTheBytesSettleDuringTheDelays) {
  // The file reads wrong until the second wait, as a late cache flush would leave it.
  std::string damaged = package;
  // Byte 7 is damaged; the second wait restores the file, so the third check (retry 2) matches,
  // while the one MD5 notification carries the damaged digest from the first check.
  damaged[7] = '#';
  ASSERT_TRUE(plat::WriteWholeFileAtomic(tempPath, damaged));
  CCompletion c = Make(PackageMd5());
  c.SetSleeper([this](int ms) {
    delays.push_back(ms);
    if (delays.size() == 2) plat::WriteWholeFileAtomic(tempPath, package);
  });
  EXPECT_TRUE(c.CheckMd5(W(tempPath), true));
  EXPECT_EQ(delays, (std::vector<int>{300, 600}));
  EXPECT_EQ(matchedNotes, 1);
  EXPECT_EQ(md5Notes.size(), 1u);
  EXPECT_NE(md5Notes[0], PackageMd5());
  EXPECT_TRUE(Logged("[INFO] multi, check md5 ok .  retry=[2], file_md5=[" + PackageMd5() + "].\n")) << LogText();
  EXPECT_EQ(c.Status(), ns_KDL::DS_SUCCESS);
}

TEST_F(CompletionTest, CheckMd5_MatchesAfterTheReflush) {
  std::string damaged = package;
  // Repaired only during the 1000 ms re-flush wait, after all five checks have failed.
  damaged[9000] = '#';
  ASSERT_TRUE(plat::WriteWholeFileAtomic(tempPath, damaged));
  CCompletion c = Make(PackageMd5());
  c.SetSleeper([this](int ms) {
    delays.push_back(ms);
    if (ms == CCompletion::kReflushDelayMs) plat::WriteWholeFileAtomic(tempPath, package);
  });
  EXPECT_TRUE(c.CheckMd5(W(tempPath), true));
  EXPECT_EQ(delays, (std::vector<int>{300, 600, 900, 1200, 1000}));
  EXPECT_TRUE(Logged("[INFO] multi, check md5 ok after re-flush, file_md5=[" + PackageMd5() + "].\n")) << LogText();
  EXPECT_FALSE(Logged("failed after all retries")) << LogText();
  EXPECT_EQ(matchedNotes, 1);
}

// A missing file has an empty digest, fails every check, and with nothing to re-flush skips the
// last wait.
TEST_F(CompletionTest, CheckMd5_MissingFileFailsLikeAMismatchWithoutReflush) {
  CCompletion c = Make(PackageMd5());
  EXPECT_FALSE(c.CheckMd5(W(tempPath), true));
  EXPECT_EQ(c.Status(), ns_KDL::DS_MD5_FAILED);
  EXPECT_EQ(delays, (std::vector<int>{300, 600, 900, 1200})) << "no file to re-flush, so no last wait";
  EXPECT_EQ(md5Notes, std::vector<std::string>{""});
  EXPECT_TRUE(Logged("[WARN] multi, check md5 failed! retry=[0/5], file_md5=[], expected=[")) << LogText();
  EXPECT_FALSE(Logged("re-flush file buffers ok")) << LogText();
  EXPECT_TRUE(Logged("[ERROR] multi, check md5 failed after all retries!\n")) << LogText();
}

// CheckMd5 itself returns false for a short expected text, without waiting, notifying or changing
// the status; only Complete treats such a text as no check.
TEST_F(CompletionTest, CheckMd5_ShortExpectedTextIsFalseAtOnce) {
  ASSERT_TRUE(plat::WriteWholeFileAtomic(tempPath, package));
  for (const std::string expected : {"", "AB"}) {
    CCompletion c = Make(expected);
    EXPECT_FALSE(c.CheckMd5(W(tempPath), true));
    EXPECT_EQ(c.Status(), ns_KDL::DS_SUCCESS);
  }
  EXPECT_TRUE(delays.empty());
  EXPECT_TRUE(md5Notes.empty());
  EXPECT_FALSE(Logged("check md5")) << LogText();
}

// With report false the result is only returned: the status stays DS_SUCCESS and nothing is
// notified, though the final error is still logged.
TEST_F(CompletionTest, CheckMd5_ReportOffNeitherNotifiesNorSetsTheStatus) {
  ASSERT_TRUE(plat::WriteWholeFileAtomic(tempPath, package));
  CCompletion good = Make(PackageMd5());
  EXPECT_TRUE(good.CheckMd5(W(tempPath), false));
  CCompletion bad = Make(Upper(ns_KDL::Md5OfBytes("x", 1)));
  EXPECT_FALSE(bad.CheckMd5(W(tempPath), false));
  EXPECT_EQ(bad.Status(), ns_KDL::DS_SUCCESS);
  EXPECT_TRUE(md5Notes.empty());
  EXPECT_EQ(matchedNotes, 0);
  EXPECT_TRUE(Logged("[ERROR] multi, check md5 failed after all retries!\n")) << "still logged";
}

// ---- CheckFileSize and the already-present test ----

TEST_F(CompletionTest, CheckFileSize_MissingFileCountsAsEmpty) {
  // A missing file reads as size 0, and the failure notification carries ENOENT.
  CCompletion c = Make("");
  EXPECT_FALSE(c.CheckFileSize(W(tempPath), true));
  EXPECT_EQ(c.Status(), ns_KDL::DS_FILE_SIZE_ERROR);
  EXPECT_EQ(failures, (std::vector<std::pair<int32_t, int32_t>>{{CCompletion::FAIL_SIZE, ENOENT}}));
  EXPECT_TRUE(Logged("[ERROR] multi, check file size incorrect! local_size=[0], dst_size=[10000]\n")) << LogText();
}

// IsAlreadyDownloaded needs both the full size and an expected MD5; it may log a size mismatch but
// leaves the status and notifications untouched.
TEST_F(CompletionTest, IsAlreadyDownloaded_NeedsSizeAndMd5AndReportsNothing) {
  ASSERT_TRUE(plat::WriteWholeFileAtomic(finalPath, package));
  EXPECT_TRUE(Make(PackageMd5()).IsAlreadyDownloaded());
  EXPECT_FALSE(Make("").IsAlreadyDownloaded()) << "without an expected MD5 it is downloaded again";

  CCompletion wrongSize = Make(PackageMd5(), 20000);
  EXPECT_FALSE(wrongSize.IsAlreadyDownloaded());
  EXPECT_EQ(wrongSize.Status(), ns_KDL::DS_SUCCESS);
  EXPECT_TRUE(Logged("[ERROR] multi, check file size incorrect! local_size=[10000], dst_size=[20000]\n")) << LogText();

  EXPECT_TRUE(md5Notes.empty());
  EXPECT_EQ(matchedNotes, 0);
  EXPECT_TRUE(failures.empty());
}

// Only a regular file of the full size whose MD5 matches an expected one counts; zeros of the
// right size, a trailer behind the package or a link to the package all fail, and the status is
// never changed.
TEST_F(CompletionTest, IsFinishedTemp_OnlyAPlainFileOfTheSizeWithTheMd5) {
  const std::string other = tempPath + ".other";
  struct Case {
    const char* name;
    std::string bytes;  // the temporary file; empty: a link to a copy of the package
    std::string md5;
    bool finished;
  };
  const Case cases[] = {
      {"the package", package, PackageMd5(), true},
      {"the package, no md5 expected", package, "", false},
      {"reserved zeros", std::string(package.size(), '\0'), PackageMd5(), false},
      {"with a trailer", package + CResumeTrailer::Encode({{0, 9}}), PackageMd5(), false},
      {"a link to the package", "", PackageMd5(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(tempPath.c_str());
    if (c.bytes.empty()) {
      ASSERT_TRUE(plat::WriteWholeFileAtomic(other, package));
      ASSERT_EQ(::symlink(other.c_str(), tempPath.c_str()), 0);
    } else {
      ASSERT_TRUE(plat::WriteWholeFileAtomic(tempPath, c.bytes));
    }
    CCompletion check = Make(c.md5);
    EXPECT_EQ(check.IsFinishedTemp(), c.finished);
    EXPECT_EQ(check.Status(), ns_KDL::DS_SUCCESS);
  }
  // One digest per look, not the five checks of a completion.
  EXPECT_EQ(Count(LogText(), "check md5 retry="), 0u);
}

// The final path is a link to a correct copy, yet the size check fails with ELOOP, so a link is
// never taken for the package.
TEST_F(CompletionTest, CheckFileSize_ALinkIsNeverThePackage) {
  const std::string other = finalPath + ".real";
  ASSERT_TRUE(plat::WriteWholeFileAtomic(other, package));
  ASSERT_EQ(::symlink(other.c_str(), finalPath.c_str()), 0);
  EXPECT_FALSE(Make(PackageMd5()).IsAlreadyDownloaded());
  CCompletion c = Make(PackageMd5());
  EXPECT_FALSE(c.CheckFileSize(W(finalPath), true));
  EXPECT_EQ(failures, (std::vector<std::pair<int32_t, int32_t>>{{CCompletion::FAIL_SIZE, ELOOP}}));
}

// ---- Trailer removal ----

TEST_F(CompletionTest, RemoveTrailer_RetriesWhileAnotherProcessHoldsALease) {
  WriteTempWithTrailer();
  // The lease makes the cut fail with EWOULDBLOCK until the second wait releases it; each failed
  // try logs the errno and the holder's pid and program name, which is this test binary because
  // the holder is its fork.
  Holder holder(tempPath, /*lease=*/true);
  ASSERT_TRUE(holder.Ok()) << "leases need a local file system";
  CCompletion c = Make("");
  c.SetSleeper([&](int ms) {
    delays.push_back(ms);
    if (delays.size() == 2) holder.Release();
  });
  // Taken now because Release sets Pid() to -1 and the log check needs the holder's pid.
  const pid_t pid = holder.Pid();

  EXPECT_TRUE(c.RemoveTrailer());
  EXPECT_EQ(SizeOf(tempPath), static_cast<int64_t>(package.size()));
  EXPECT_EQ(delays, (std::vector<int>{1000, 2000}));
  const std::string log = LogText();
  EXPECT_EQ(Count(log, "[ERROR] multi, remove cache info failed! err=[" + std::to_string(EWOULDBLOCK) + "].\n"), 2u)
      << log;
  EXPECT_EQ(Count(log, "[WARN] process=[" + std::to_string(pid) + "][" + plat::OwnExeFileName() +
                           "] locked the file=[" + tempPath + "] \n"),
            2u)
      << log;
}

TEST_F(CompletionTest, RemoveTrailer_OtherErrorsStopAtOnce) {
  // Without a temporary file the error is ENOENT, which is not retried: one log line and no wait.
  CCompletion c = Make("");
  EXPECT_FALSE(c.RemoveTrailer());
  EXPECT_TRUE(delays.empty());
  EXPECT_EQ(Count(LogText(), "[ERROR] multi, remove cache info failed! err=[" + std::to_string(ENOENT) + "].\n"), 1u)
      << LogText();
}

TEST_F(CompletionTest, RemoveTrailer_OnlyWhenTheStatusIsZero) {
  WriteTempWithTrailer();
  CCompletion c = Make("");
  // Any status other than DS_SUCCESS, here a cancel, makes RemoveTrailer refuse and leave the
  // trailer in place.
  c.SetStatus(ns_KDL::DS_USER_CANCELED);
  EXPECT_FALSE(c.RemoveTrailer());
  EXPECT_GT(SizeOf(tempPath), static_cast<int64_t>(package.size()));
}

// ---- RenameToFinal ----

// Waiting does not clear a folder in the way nor bring back a missing file: only a lock
// is worth the retries.
TEST_F(CompletionTest, RenameToFinal_ErrorsNoWaitCuresEndAtOnce) {
  struct Case {
    const char* name;
    bool folderInTheWay;
    bool tempPresent;
    int error;
  };
  // A folder in the way gives EISDIR and a missing temporary file ENOENT; both end on the first
  // try with DS_FILE_OPERATION_FAILED and one FAIL_RENAME notification.
  const Case cases[] = {
      {"folder in the way", true, true, EISDIR},
      {"no temporary file", false, false, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(tempPath.c_str());
    ::unlink((finalPath + "/inside").c_str());
    ::rmdir(finalPath.c_str());
    // Cleared for each case because the fixture's recorders outlive the loop.
    delays.clear();
    failures.clear();
    if (c.tempPresent) {
      ASSERT_TRUE(plat::WriteWholeFileAtomic(tempPath, package));
    }
    if (c.folderInTheWay) {
      ASSERT_EQ(::mkdir(finalPath.c_str(), 0755), 0);
      ASSERT_TRUE(plat::WriteWholeFileAtomic(finalPath + "/inside", "x"));
    }
    CCompletion comp = Make("");
    EXPECT_FALSE(comp.RenameToFinal());
    EXPECT_TRUE(delays.empty());
    EXPECT_EQ(comp.Status(), ns_KDL::DS_FILE_OPERATION_FAILED);
    EXPECT_EQ(failures, (std::vector<std::pair<int32_t, int32_t>>{{CCompletion::FAIL_RENAME, c.error}}));
    EXPECT_TRUE(Logged("[ERROR] rename failed, try=1, err=" + std::to_string(c.error) + "\n")) << LogText();
    EXPECT_TRUE(Logged("[ERROR] multi, revert file name failed! error=[" + std::to_string(c.error) + "].\n"));
  }
  EXPECT_FALSE(Logged("try=2")) << LogText();
  EXPECT_FALSE(Logged("locked the file")) << "not a lock error";
}

// A cancel ends each of the completion's waits, and the step with it, as status 13.
TEST_F(CompletionTest, CancelEndsTheRetriesOfEveryStep) {
  ASSERT_TRUE(plat::WriteWholeFileAtomic(tempPath, package));
  std::vector<int> waited;
  int cancelAfter = 0;
  auto make = [&](const std::string& md5) {
    CCompletion comp = Make(md5);
    // The waiter replaces the sleeper and returns whether to go on; with cancelAfter n, the n-th
    // wait answers false, which is the cancel.
    comp.SetWaiter([&](int ms) {
      waited.push_back(ms);
      return static_cast<int>(waited.size()) < cancelAfter;
    });
    return comp;
  };
  {
    SCOPED_TRACE("rename");
    waited.clear();
    // Rename: the first wait (1000 ms) goes on and the second (2000 ms) cancels; the status
    // becomes DS_USER_CANCELED and no failure is notified.
    cancelAfter = 2;
    CCompletion comp = make("");
    comp.SetRenameForTesting([](const char*, const char*) {
      errno = EBUSY;
      return -1;
    });
    EXPECT_FALSE(comp.RenameToFinal());
    EXPECT_EQ(waited, (std::vector<int>{1000, 2000}));
    EXPECT_EQ(comp.Status(), ns_KDL::DS_USER_CANCELED);
    EXPECT_TRUE(failures.empty());
  }
  {
    SCOPED_TRACE("md5");
    waited.clear();
    // MD5: the very first wait (300 ms) cancels, so no second retry runs.
    cancelAfter = 1;
    CCompletion comp = make(std::string(32, 'A'));
    EXPECT_FALSE(comp.CheckMd5(W(tempPath), true));
    EXPECT_EQ(waited, (std::vector<int>{300}));
    EXPECT_EQ(comp.Status(), ns_KDL::DS_USER_CANCELED);
    EXPECT_FALSE(Logged("check md5 retry=[2/5]"));
  }
}

TEST_F(CompletionTest, RenameToFinal_NamesTheProcessHoldingTheFile) {
  ASSERT_TRUE(plat::WriteWholeFileAtomic(tempPath, package));
  Holder holder(tempPath, /*lease=*/false);
  ASSERT_TRUE(holder.Ok());
  const pid_t pid = holder.Pid();
  CCompletion c = Make("");
  // Renames fail with a busy file while the holder lives, as a scanner's lock does elsewhere.
  c.SetRenameForTesting([&](const char* from, const char* to) {
    // Pid() becomes -1 once Release runs in the third wait, so the fourth try is a real rename.
    if (holder.Pid() > 0) {
      errno = ETXTBSY;
      return -1;
    }
    return ::rename(from, to);
  });
  c.SetSleeper([&](int ms) {
    delays.push_back(ms);
    if (delays.size() == 3) holder.Release();
  });
  EXPECT_TRUE(c.RenameToFinal());
  EXPECT_EQ(ReadAll(finalPath), package);
  EXPECT_EQ(delays, (std::vector<int>{1000, 2000, 3000}));
  const std::string log = LogText();
  EXPECT_EQ(Count(log, "[ERROR] rename failed, try="), 3u) << log;
  EXPECT_EQ(Count(log, "[WARN] process=[" + std::to_string(pid) + "][" + plat::OwnExeFileName() +
                           "] locked the file=[" + tempPath + "] \n"),
            3u)
      << log;
}

TEST_F(CompletionTest, RenameToFinal_GivesUpAfterFifteenTriesWithStatus9) {
  ASSERT_TRUE(plat::WriteWholeFileAtomic(tempPath, package));
  CCompletion c = Make("");
  // EBUSY on every try: 15 tries with 1000 × i ms waits, 120 s in all (1 + ... + 15 = 120), then
  // DS_FILE_OPERATION_FAILED and one FAIL_RENAME carrying the last errno.
  c.SetRenameForTesting([](const char*, const char*) {
    errno = EBUSY;  // held the whole time
    return -1;
  });
  EXPECT_FALSE(c.RenameToFinal());
  std::vector<int> expected;
  for (int i = 1; i <= 15; ++i) expected.push_back(i * 1000);
  EXPECT_EQ(delays, expected);
  EXPECT_EQ(c.Status(), ns_KDL::DS_FILE_OPERATION_FAILED);
  EXPECT_EQ(failures, (std::vector<std::pair<int32_t, int32_t>>{{CCompletion::FAIL_RENAME, EBUSY}}));
  const std::string log = LogText();
  EXPECT_EQ(Count(log, "[ERROR] rename failed, try="), 15u) << log;
  EXPECT_NE(log.find("[ERROR] rename failed, try=15, err=" + std::to_string(EBUSY) + "\n"), std::string::npos);
  EXPECT_NE(log.find("[ERROR] multi, revert file name failed! error=[" + std::to_string(EBUSY) + "].\n"),
            std::string::npos)
      << log;
}

// A folder at the final path makes the rename fail after the trailer has been cut and the MD5
// matched, so the temporary file is left at the package size for the next attempt.
TEST_F(CompletionTest, Complete_RenameFailureGivesStatus9) {
  WriteTempWithTrailer();
  ASSERT_EQ(::mkdir(finalPath.c_str(), 0755), 0);
  ASSERT_TRUE(plat::WriteWholeFileAtomic(finalPath + "/inside", "x"));
  CFileWriter writer;
  CCompletion c = Make(PackageMd5());
  EXPECT_FALSE(c.Complete(writer));
  EXPECT_EQ(c.Status(), ns_KDL::DS_FILE_OPERATION_FAILED);
  EXPECT_EQ(matchedNotes, 1);
  EXPECT_EQ(SizeOf(tempPath), static_cast<int64_t>(package.size())) << "trailer cut, file kept";
}

}  // namespace
