/*
 * These tests cover the log. Constructing it on a path moves an earlier log aside to a dated
 * backup and prunes that name's backups. Write emits "[date time] thread - message" lines stamped
 * by an injected clock. Create and Log drive a global instance placed under /tmp/Corvane/QEV, or
 * in a fresh private folder when that path is not privately owned. The fixture's clock returns the
 * member day, so a test sets day before constructing a log.
 */
#include "shell/simpleLog.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "support/Sandbox.h"

namespace fs = std::filesystem;

namespace {

std::time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A value of -1 lets mktime decide daylight saving, so the wall-clock time is taken as written.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

void SetModTime(const std::string& path, std::time_t t) {
  // Sets both access and modification time to t.
  const timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
}

std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

class SimpleLogTest : public ::testing::Test {
 protected:
  qevtest::Sandbox box;
  std::string folder = box.Path("/logs/");
  std::time_t day = LocalTime(2024, 3, 5, 9, 7, 41);
  simpleLog::Clock clock = [this] { return day; };

  void SetUp() override { fs::create_directories(folder); }
  void Touch(const std::string& name, std::time_t mtime) {
    box.WriteFile("/logs/" + name, "old " + name);
    SetModTime(folder + name, mtime);
  }
};

TEST_F(SimpleLogTest, Backup_MovesPreviousLogToDatedNamesWithCounter) {
  for (int run = 0; run < 3; ++run) {
    box.WriteFile("/logs/cvQEV.log", "run " + std::to_string(run));
    simpleLog log(folder + "cvQEV.log", clock);
    // The constructor moves the earlier file aside but does not create a new one; the file appears
    // only on the first Write. Same-day backups are named with the date, then _1, then _2.
    EXPECT_FALSE(fs::exists(folder + "cvQEV.log"));
  }
  EXPECT_EQ(box.ReadFile("/logs/cvQEV_2024-03-05.log"), "run 0");
  EXPECT_EQ(box.ReadFile("/logs/cvQEV_2024-03-05_1.log"), "run 1");
  EXPECT_EQ(box.ReadFile("/logs/cvQEV_2024-03-05_2.log"), "run 2");
}

TEST_F(SimpleLogTest, Backup_PrunesToFiveAndLeavesOtherNamesAlone) {
  const std::time_t base = day - 10 * 86400;
  Touch("cvQEV_2024-02-01.log", base + 1);  // oldest: goes
  Touch("cvQEV_2024-02-02.log", base + 2);
  Touch("cvQEV_2024-02-03.log", base + 3);
  Touch("cvQEV_2024-02-04.log", base + 4);
  Touch("cvQEV_2024-02-05.log", base + 5);
  Touch("cvQEV.log", base + 6);
  Touch("cvForkQEV.log", base);  // older than all, but another name
  Touch("notes.txt", base);
  Touch("old-cvQEV.log", base - 1);   // holds the name, but is no backup of it
  Touch("cvQEV.log.txt", base - 1);

  // Moving cvQEV.log aside makes six backups of that name, so 02-01, oldest by both name and
  // modification time, is removed. Names that merely contain cvQEV.log are left alone, however
  // old.
  simpleLog log(folder + "cvQEV.log", clock);

  EXPECT_EQ(FilesIn(folder), (std::set<std::string>{"cvQEV_2024-02-02.log", "cvQEV_2024-02-03.log",
                                                     "cvQEV_2024-02-04.log", "cvQEV_2024-02-05.log",
                                                     "cvQEV_2024-03-05.log", "cvForkQEV.log", "notes.txt",
                                                     "old-cvQEV.log", "cvQEV.log.txt"}));
}

TEST_F(SimpleLogTest, Backup_NoPreviousLogIsFine) {
  simpleLog log(folder + "cvQEV.log", clock);
  log.Write("[INFO] first");
  EXPECT_EQ(FilesIn(folder), (std::set<std::string>{"cvQEV.log"}));
}

TEST_F(SimpleLogTest, Write_LineFormat) {
  struct Case {
    std::time_t when;
    const char* message;
    const char* expected;  // with THREAD for the thread number
  } cases[] = {
      {LocalTime(2024, 3, 5, 9, 7, 41), "[INFO] start, fork=[0].", "[2024-03-05 9:07:41] THREAD - [INFO] start, fork=[0]."},
      {LocalTime(2025, 12, 31, 23, 59, 5), "[WARN] x", "[2025-12-31 23:59:05] THREAD - [WARN] x"},
      {LocalTime(2024, 1, 2, 0, 0, 0), "two\nlines", "[2024-01-02 0:00:00] THREAD - two\nlines"},
      {LocalTime(2024, 1, 2, 0, 0, 0), "", "[2024-01-02 0:00:00] THREAD - "},
  };
  for (const Case& c : cases) {
    fs::remove(folder + "cvQEV.log");
    day = c.when;
    simpleLog log(folder + "cvQEV.log", clock);
    log.Write(c.message);
    std::string text = box.ReadFile("/logs/cvQEV.log");
    const std::regex thread(R"(\] (\d+) - )");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, thread)) << text;
    text.replace(static_cast<size_t>(m.position(1)), static_cast<size_t>(m.length(1)), "THREAD");
    EXPECT_EQ(text, std::string(c.expected) + "\n");
  }
}

TEST_F(SimpleLogTest, Log_BeforeCreateWritesNothing) {
  simpleLog::ResetForTesting();
  // Log before Create drops the entry without writing anything.
  Log(3, "[INFO] lost %d", 1);  // must not crash
  simpleLog::Create("cvQEV.log");
  Log(3, "[INFO] kept %d", 2);
  const std::string text = box.ReadFile("/tmp/Corvane/QEV/cvQEV.log");
  EXPECT_EQ(text.find("lost"), std::string::npos);
  EXPECT_NE(text.find("[INFO] kept 2\n"), std::string::npos);
  simpleLog::ResetForTesting();
}

// The temporary folder is shared with every user: a level of the log folder that someone
// else could have made or can change is never used. The log goes to a fresh private folder
// and says so in its first line; what was planted stays untouched.
TEST_F(SimpleLogTest, Create_RefusesALogFolderThatIsNotPrivatelyOurs) {
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool refused;
    bool needsRoot = false;
  };
  const std::string tmp = box.Path("/tmp/");
  const auto makeLevels = [tmp](mode_t corvane, mode_t qev) {
    fs::create_directories(tmp + "Corvane/QEV");
    chmod((tmp + "Corvane").c_str(), corvane);
    chmod((tmp + "Corvane/QEV").c_str(), qev);
  };
  const Case cases[] = {
      {"absent", [] {}, false},
      {"ours from an earlier run", [&] { makeLevels(0755, 0755); }, false},
      {"a file", [&] { box.WriteFile("/tmp/Corvane", "a file where the folder should be"); }, true},
      {"link to a folder", [&] {
         fs::create_directories(box.Path("/elsewhere/QEV"));
         fs::create_directory_symlink(box.Path("/elsewhere"), tmp + "Corvane");
       }, true},
      {"link at the last level", [&] {
         fs::create_directories(box.Path("/elsewhere"));
         fs::create_directories(tmp + "Corvane");
         fs::create_directory_symlink(box.Path("/elsewhere"), tmp + "Corvane/QEV");
       }, true},
      {"writable by others", [&] { makeLevels(0777, 0700); }, true},
      {"sticky and writable by others", [&] { makeLevels(0700, 01777); }, true},
      {"writable by the group", [&] { makeLevels(0770, 0700); }, true},
      {"another user's", [&] {
         makeLevels(0755, 0755);
         ASSERT_EQ(0, chown((tmp + "Corvane/QEV").c_str(), 65534, 65534));
       }, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Changing the owner to 65534 needs root, so that case is skipped for other users.
    if (c.needsRoot && geteuid() != 0) continue;
    simpleLog::ResetForTesting();
    // Each case starts from an empty sandbox tmp, with no earlier link target left behind.
    fs::remove_all(tmp);
    fs::remove_all(box.Path("/elsewhere"));
    fs::create_directories(tmp);
    c.plant();
    simpleLog::Create("cvQEV.log");
    Log(3, "[INFO] kept");
    const std::string folder = simpleLog::LogFolder();
    // LogFolder is an absolute path inside the sandbox; stripping the root gives the
    // sandbox-relative path that ReadFile expects.
    const std::string text = box.ReadFile(folder.substr(box.Root().size()) + "cvQEV.log");
    EXPECT_NE(text.find("[INFO] kept\n"), std::string::npos) << folder;
    struct stat st;
    ASSERT_EQ(0, lstat(folder.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // A folder made now is private; one of ours from an earlier run keeps its mode.
    if (std::string(c.what) != "ours from an earlier run") {
      // No group or other permission bits may be set.
      EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;
    }
    if (c.refused) {
      // A refused folder is replaced by one named tmp + "qev-log-..."; the warning comes before
      // the first entry. Nothing may land in a link's target or in the planted folder.
      EXPECT_EQ(folder.rfind(tmp + "qev-log-", 0), 0u) << folder;
      EXPECT_NE(text.find("[WARN] log folder refused, "), std::string::npos) << text;
      EXPECT_LT(text.find("[WARN] log folder refused, "), text.find("[INFO] kept"));
      EXPECT_FALSE(fs::exists(box.Path("/elsewhere/cvQEV.log")));
      EXPECT_FALSE(fs::exists(tmp + "Corvane/QEV/cvQEV.log"));
    } else {
      EXPECT_EQ(folder, tmp + "Corvane/QEV/");
      EXPECT_EQ(text.find("refused"), std::string::npos);
    }
  }
  simpleLog::ResetForTesting();
}

TEST_F(SimpleLogTest, Write_NeverAppendsThroughALinkOrToAnotherFile) {
  box.WriteFile("/victim", "precious");
  const std::string victim = box.Path("/victim");
  const std::string path = folder + "cvQEV.log";
  // Planted before start: the backup moves the link aside and the log starts a fresh file.
  fs::create_symlink(victim, path);
  // The planted link is moved aside as the dated backup, and the first Write creates a real file
  // in its place.
  simpleLog log(path, clock);
  log.Write("[INFO] one");
  EXPECT_TRUE(fs::is_symlink(folder + "cvQEV_2024-03-05.log"));
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_NE(box.ReadFile("/logs/cvQEV.log").find("[INFO] one\n"), std::string::npos);

  const struct {
    const char* what;
    std::function<void()> plant;
  } shapes[] = {
      {"symbolic link", [&] { fs::create_symlink(victim, path); }},
      {"hard link", [&] { fs::create_hard_link(victim, path); }},
      {"named pipe", [&] { ASSERT_EQ(0, mkfifo(path.c_str(), 0600)); }},
  };
  // With the log already open, the path is swapped for a symbolic link, a hard link to the victim,
  // or a FIFO with no reader. Each Write must return without changing the victim's text.
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.what);
    fs::remove(path);
    shape.plant();
    log.Write("[INFO] two");  // must neither block nor write through
    EXPECT_EQ(box.ReadFile("/victim"), "precious");
  }
}

TEST_F(SimpleLogTest, Log_WideArgumentsKeepTheirText) {
  simpleLog::ResetForTesting();
  simpleLog::Create("cvQEV.log");
  // Wide %ls arguments are expected in the file as UTF-8 text, non-ASCII or not.
  Log(3, "[INFO] set select lang=[%ls].", L"简体中文");
  Log(3, "[INFO] folder=[%ls], n=[%d]", L"/opt/Café Ünïcode/", 7);
  Log(3, "[INFO] ascii=[%ls]", L"plain");
  const std::string text = box.ReadFile("/tmp/Corvane/QEV/cvQEV.log");
  EXPECT_NE(text.find("[INFO] set select lang=[简体中文].\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[INFO] folder=[/opt/Café Ünïcode/], n=[7]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[INFO] ascii=[plain]\n"), std::string::npos) << text;
  simpleLog::ResetForTesting();
}

TEST_F(SimpleLogTest, Write_ConcurrentEntriesNeverInterleave) {
  simpleLog log(folder + "cvQEV.log", clock);
  std::vector<std::thread> threads;
  // 4 threads write 200 lines each, 800 in all. Every line must match the whole pattern, so no
  // entry was split or mixed with another.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      const std::string line = "[INFO] " + std::string(200, static_cast<char>('a' + t));
      for (int i = 0; i < 200; ++i) log.Write(line.c_str());
    });
  }
  for (auto& th : threads) th.join();
  const std::string text = box.ReadFile("/logs/cvQEV.log");
  const std::regex good(R"(\[2024-03-05 9:07:41\] \d+ - \[INFO\] (a{200}|b{200}|c{200}|d{200}))");
  size_t lines = 0, start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_TRUE(std::regex_match(text.substr(start, end - start), good));
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 800u);
}

TEST_F(SimpleLogTest, EmptyPathReportsAndLosesEntries) {
  // The current folder holds files of every name; none of them may be taken for old logs.
  for (int i = 0; i < 8; ++i) Touch("file" + std::to_string(i), day - i);
  const fs::path previous = fs::current_path();
  fs::current_path(folder);
  testing::internal::CaptureStdout();
  {
    simpleLog log("", clock);
    log.Write("[INFO] nowhere");
  }
  const std::string out = testing::internal::GetCapturedStdout();
  fs::current_path(previous);
  // An empty path is reported once on stdout, and the entry is lost.
  EXPECT_EQ(out, "[simpleLog::Log] log filename is empty\n");
  EXPECT_EQ(FilesIn(folder).size(), 8u);
}

}  // namespace
