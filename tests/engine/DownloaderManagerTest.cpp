// DownloaderManager: what the front refuses, how every notification record becomes a
// callback (or a window message), and whole tasks through the command worker against the
// loopback simulator: events in order, a task replaced while it runs, pause, and Stop with
// downloads in flight.
#include "engine/DownloaderManager.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/Md5.h"
#include "engine/Notification.h"
#include "platform/Folders.h"
#include "platform/MessageLoopHeadless.h"
#include "platform/TextConv.h"
#include "platform/Window.h"
#include "shell/simpleLog.h"
#include "support/MakerSim.h"
#include "support/Sandbox.h"
#include "support/WaitUntil.h"

namespace {

using ns_KDL::DownloaderManager;
using ns_KDL::Notification;
using qevtest::MakerSim;

// One callback call, as text ("OnRetry 7 3") for the table and as parts for the downloads.
struct Call {
  std::string op;
  int32_t task = 0;
  std::vector<int64_t> values;
  std::string text;

  std::string ToString() const {
    std::string s = op + " " + std::to_string(task);
    for (int64_t v : values) s += " " + std::to_string(v);
    if (!text.empty()) s += " " + text;
    return s;
  }
};

class Recorder : public ns_KDL::IDownloaderManagerCallBack {
 public:
  void OnFileName(int32_t t, const wchar_t* name) override { Add({"OnFileName", t, {}, plat::WideToUtf8(name)}); }
  void OnTotalSize(int32_t t, int64_t size) override { Add({"OnTotalSize", t, {size}, ""}); }
  void OnProgress(int32_t t, int64_t done, int64_t total, int32_t speed) override {
    Add({"OnProgress", t, {done, total, speed}, ""});
  }
  void OnFinished(int32_t t, int32_t result) override { Add({"OnFinished", t, {result}, ""}); }
  void OnFailed(int32_t t, int32_t code) override { Add({"OnFailed", t, {code}, ""}); }
  void OnSegmentEvent(int32_t t, int32_t tag, int32_t kind, int64_t value) override {
    Add({"OnSegmentEvent", t, {tag, kind, value}, ""});
  }
  void OnStarted(int32_t t) override { Add({"OnStarted", t, {}, ""}); }
  void OnSegmentHost(int32_t t, const char* address) override { Add({"OnSegmentHost", t, {}, address}); }
  void OnRetry(int32_t t, int32_t retry) override { Add({"OnRetry", t, {retry}, ""}); }
  void OnAttemptEnd(int32_t t, int32_t retry, int32_t status) override {
    Add({"OnAttemptEnd", t, {retry, status}, ""});
  }
  void OnFileMd5(int32_t t, const char* md5) override { Add({"OnFileMd5", t, {}, md5}); }
  void OnMd5Matched(int32_t t) override { Add({"OnMd5Matched", t, {}, ""}); }
  void OnFileOperationFailed(int32_t t, int32_t kind, int32_t error) override {
    Add({"OnFileOperationFailed", t, {kind, error}, ""});
  }
  void OnGetInfoFailed(int32_t t, int32_t code) override { Add({"OnGetInfoFailed", t, {code}, ""}); }
  void OnDnsCacheCleared(int32_t t, int32_t status) override { Add({"OnDnsCacheCleared", t, {status}, ""}); }
  void OnDnsResolved(int32_t t, const char* domain, const char* addresses) override {
    Add({"OnDnsResolved", t, {}, std::string(domain) + "|" + addresses});
  }
  void OnPrepare(int32_t t) override { Add({"OnPrepare", t, {}, ""}); }
  void OnThreadBuffer(int32_t t, int32_t threads, int32_t buffer) override {
    Add({"OnThreadBuffer", t, {threads, buffer}, ""});
  }

  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const Call& c : Calls()) out.push_back(c.ToString());
    return out;
  }
  // Waits (at most timeoutMs) until pred holds for the calls so far.
  bool WaitFor(const std::function<bool(const std::vector<Call>&)>& pred, int timeoutMs = 20000) const {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(m_calls); });
  }
  // The number of ends (OnFinished or OnFailed) of a task reaches n.
  bool WaitForEnds(int32_t task, size_t n, int timeoutMs = 20000) const {
    return WaitFor([&](const std::vector<Call>& calls) { return CountEnds(calls, task) >= n; }, timeoutMs);
  }
  static size_t CountEnds(const std::vector<Call>& calls, int32_t task) {
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const Call& c) {
      return c.task == task && (c.op == "OnFinished" || c.op == "OnFailed");
    }));
  }

 private:
  void Add(Call call) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_calls.push_back(std::move(call));
    }
    m_changed.notify_all();
  }

  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  std::vector<Call> m_calls;
};

// Index of the first call matching op (and, when given, its first value) at or after from;
// -1 when there is none.
int IndexOf(const std::vector<Call>& calls, const std::string& op, size_t from = 0, const int64_t* first = nullptr) {
  for (size_t i = from; i < calls.size(); ++i) {
    if (calls[i].op != op) continue;
    if (first && (calls[i].values.empty() || calls[i].values[0] != *first)) continue;
    return static_cast<int>(i);
  }
  return -1;
}

using qevtest::WaitUntil;

size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

class DownloaderManagerTest : public ::testing::Test {
 protected:
  qevtest::Sandbox box;

  void SetUp() override {
    simpleLog::ResetForTesting();
    simpleLog::Create("engine.log");
  }
  void TearDown() override { simpleLog::ResetForTesting(); }
  std::string LogText() const { return box.ReadFile("/tmp/Corvane/QEV/engine.log"); }
  bool Logged(const std::string& line) const { return LogText().find(line) != std::string::npos; }
};

// ---- The front ----

TEST_F(DownloaderManagerTest, AddTaskRefusesANullUrlOnlyWithoutATaskId) {
  // The recorder lives on the test's stack and must outlive the manager, because callbacks can
  // arrive from the manager's threads until Stop or destruction joins them.
  Recorder rec;
  DownloaderManager mgr;
  mgr.SetCallBack(&rec);
  // A task id of 0 with a null URL is refused on the spot: AddTask returns -1 and only logs an
  // error, whose url=[0] and pid=[0] fields are checked below.
  EXPECT_EQ(-1, mgr.AddTask(nullptr, L"/tmp/", L"", 0, L"", L"", 0, 0, 0, 0));
  EXPECT_TRUE(Logged("[ERROR] add task failed, operator=["));
  EXPECT_TRUE(Logged("], url=[0], pid=[0]."));

  // With a task id the command is queued and the worker carries it out; the task then fails
  // for want of a URL.
  const std::wstring folder = plat::Utf8ToWide(box.Path("/var/cache/"));
  // AddTask returns the caller's own task id (5 here), not an index of its own, once the command
  // is queued for the worker.
  EXPECT_EQ(5, mgr.AddTask(nullptr, folder.c_str(), L"", 5, L"", L"", 0, 0, 0, 0));
  // The worker logs asynchronously, so the test polls for the handle line instead of reading the
  // log once.
  EXPECT_TRUE(WaitUntil([&] { return Logged("[INFO] handle type=[0], pid=[5], taskid=[0]"); }));
  // This proves the refused call above never reached the worker as a command.
  EXPECT_FALSE(Logged("pid=[0], taskid=[0]"));
  // The task that failed for want of a URL still counts as a task until it is removed.
  EXPECT_EQ(1, mgr.GetTaskCount());
  mgr.Stop();
}

TEST_F(DownloaderManagerTest, RemoveAllWithoutTasksQueuesNothingAndStopStillStops) {
  {
    DownloaderManager mgr;
    EXPECT_FALSE(mgr.RemoveAllTasks());
    EXPECT_FALSE(mgr.RemoveTaskIfExists(3));
    EXPECT_TRUE(mgr.Stop());
    EXPECT_TRUE(mgr.Stop());  // a second Stop finds the worker gone
    // After Stop nothing queued runs: the worker has been joined.
    EXPECT_EQ(3, mgr.AddTask(L"http://127.0.0.1:1/x.bin", L"/tmp/", L"", 3, L"", L"", 0, 0, 0, 0));
    EXPECT_TRUE(mgr.RemoveTask(3));
  }
  // This is checked after the scope closes, so the manager's destructor is also shown to handle
  // nothing.
  EXPECT_FALSE(Logged("[INFO] handle type="));
}

TEST_F(DownloaderManagerTest, QueriesOfAnUnknownTask) {
  DownloaderManager mgr;
  ns_KDL::TaskInfo info;
  info.url = L"stale";
  // An unknown id yields -255 and resets the passed TaskInfo: both sizes become -1 and the stale
  // url is cleared, so callers never read old values.
  EXPECT_EQ(-255, mgr.GetTaskInfo(9, &info));
  EXPECT_EQ(-1, info.totalSize);
  EXPECT_EQ(-1, info.downloaded);
  EXPECT_TRUE(info.url.empty());
  // A null TaskInfo is accepted and gives the same -255 result.
  EXPECT_EQ(-255, mgr.GetTaskInfo(9, nullptr));
  EXPECT_EQ(0, mgr.GetTaskCount());
  EXPECT_EQ(L"", mgr.GetExtraInfo());
}

// ---- Notifications ----

struct NotifyCase {
  // The name becomes the test's suffix in the output, e.g. AllTypes/NotifyTest.Retry.
  const char* name;
  // This is a factory rather than a stored record, so each run builds a fresh record that Notify
  // then takes over and frees.
  Notification* (*make)();
  const char* expected;  // "" when no call may be made
};

// Every record is for task 7, and the second argument is the record type: types 0 to 18 map to
// callbacks, while 19 and -1 are dropped. Type 2 gives OnFinished for value 0 or 1 and OnFailed
// for any other value (13, 27). Types 4 to 6 all become OnSegmentEvent with tag -1 and kinds 0 to
// 2. Type 16 splits the text at the first colon, so "h:::1" becomes domain "h" and addresses
// "::1"; without a colon nothing is called.
const NotifyCase kNotifyCases[] = {
    {"FileName", [] { return ns_KDL::MakeTextNotification(7, 0, "setup.exe"); }, "OnFileName 7 setup.exe"},
    {"TotalSizeKeeps64Bits", [] { return ns_KDL::MakeSizeNotification(7, 1, 5000000000LL); },
     "OnTotalSize 7 5000000000"},
    {"FinishedDownloaded", [] { return ns_KDL::MakeIntNotification(7, 2, 0); }, "OnFinished 7 0"},
    {"FinishedAlreadyPresent", [] { return ns_KDL::MakeIntNotification(7, 2, 1); }, "OnFinished 7 1"},
    {"FinishedCancelledIsAFailure", [] { return ns_KDL::MakeIntNotification(7, 2, 13); }, "OnFailed 7 13"},
    {"FinishedUnknownCode", [] { return ns_KDL::MakeIntNotification(7, 2, 27); }, "OnFailed 7 27"},
    {"Progress", [] { return ns_KDL::MakeProgressNotification(7, 100, 5000000000LL, 50); },
     "OnProgress 7 100 5000000000 50"},
    {"SegmentStarted", [] { return ns_KDL::MakeSizeNotification(7, 4, 1048576); }, "OnSegmentEvent 7 -1 0 1048576"},
    {"SegmentEvent1", [] { return ns_KDL::MakeSizeNotification(7, 5, 1); }, "OnSegmentEvent 7 -1 1 1"},
    {"SegmentEvent2", [] { return ns_KDL::MakeSizeNotification(7, 6, 2); }, "OnSegmentEvent 7 -1 2 2"},
    {"Started", [] { return ns_KDL::MakeNotification(7, 7); }, "OnStarted 7"},
    {"SegmentHost", [] { return ns_KDL::MakeTextNotification(7, 8, "127.0.0.2"); }, "OnSegmentHost 7 127.0.0.2"},
    {"SegmentHostByName", [] { return ns_KDL::MakeTextNotification(7, 8, ""); }, "OnSegmentHost 7"},
    {"Retry", [] { return ns_KDL::MakeIntNotification(7, 9, 3); }, "OnRetry 7 3"},
    {"AttemptEnd", [] { return ns_KDL::MakeNotification(7, 10, 2, 13); }, "OnAttemptEnd 7 2 13"},
    {"FileMd5", [] { return ns_KDL::MakeTextNotification(7, 11, "0CC175B9C0F1B6A831C399E269772661"); },
     "OnFileMd5 7 0CC175B9C0F1B6A831C399E269772661"},
    {"Md5Matched", [] { return ns_KDL::MakeNotification(7, 12); }, "OnMd5Matched 7"},
    {"FileOperationFailed", [] { return ns_KDL::MakeNotification(7, 13, 3, 28); }, "OnFileOperationFailed 7 3 28"},
    {"GetInfoFailed", [] { return ns_KDL::MakeIntNotification(7, 14, 2); }, "OnGetInfoFailed 7 2"},
    {"DnsCacheCleared", [] { return ns_KDL::MakeIntNotification(7, 15, 1); }, "OnDnsCacheCleared 7 1"},
    {"DnsResolved", [] { return ns_KDL::MakeTextNotification(7, 16, "dl.example.com:127.0.0.1,127.0.0.2"); },
     "OnDnsResolved 7 dl.example.com|127.0.0.1,127.0.0.2"},
    {"DnsResolvedSplitsAtTheFirstColon", [] { return ns_KDL::MakeTextNotification(7, 16, "h:::1"); },
     "OnDnsResolved 7 h|::1"},
    {"DnsResolvedWithoutColon", [] { return ns_KDL::MakeTextNotification(7, 16, "dl.example.com"); }, ""},
    {"Prepare", [] { return ns_KDL::MakeNotification(7, 17); }, "OnPrepare 7"},
    {"ThreadBuffer", [] { return ns_KDL::MakeNotification(7, 18, 24, 5242880); }, "OnThreadBuffer 7 24 5242880"},
    {"TypeAboveTheTableIsDropped", [] { return ns_KDL::MakeNotification(7, 19); }, ""},
    {"NegativeTypeIsDropped", [] { return ns_KDL::MakeNotification(7, -1); }, ""},
    {"FinishedWithoutValueIsDropped", [] { return ns_KDL::MakeNotification(7, 2); }, ""},
    {"NullRecord", [] { return static_cast<Notification*>(nullptr); }, ""},
};

// Deriving from the fixture gives each case a fresh log, as the other tests have.
class NotifyTest : public DownloaderManagerTest, public ::testing::WithParamInterface<NotifyCase> {};

// Every record is freed by Notify; the sanitizer's leak check catches one that is not.
TEST_P(NotifyTest, RecordBecomesItsCallback) {
  Recorder rec;
  DownloaderManager mgr;
  mgr.SetCallBack(&rec);
  mgr.Notify(GetParam().make(), 0);
  const std::vector<std::string> calls = rec.Texts();
  if (std::string(GetParam().expected).empty()) {
    // The streamed front() is only evaluated when the expectation fails, that is when calls is not
    // empty, so it never reads an empty vector.
    EXPECT_TRUE(calls.empty()) << calls.front();
  } else {
    // ASSERT stops the case before calls[0] is read when the count is wrong.
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(GetParam().expected, calls[0]);
  }
}

// The name generator turns each case's name into the test name, so a failing record type is
// visible at once.
INSTANTIATE_TEST_SUITE_P(AllTypes, NotifyTest, ::testing::ValuesIn(kNotifyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloaderManagerTest, FinishLogsItsResult) {
  Recorder rec;
  DownloaderManager mgr;
  mgr.SetCallBack(&rec);
  // A type 2 record with 13 becomes OnFailed, yet it is still logged as "finished" with its
  // result.
  mgr.Notify(ns_KDL::MakeIntNotification(4, 2, 13), 0);
  EXPECT_TRUE(Logged("[INFO] finished, task_id=[4], result=[13]"));
}

TEST_F(DownloaderManagerTest, WithoutCallbackRecordsAreOnlyFreed) {
  DownloaderManager mgr;
  // With no callback set, each record is simply freed with no effect.
  mgr.Notify(ns_KDL::MakeProgressNotification(1, 1, 2, 3), 0);
  mgr.Notify(ns_KDL::MakeTextNotification(1, 0, "a.bin"), 0);
  Recorder rec;
  mgr.SetCallBack(&rec);
  // Clearing the callback with nullptr returns the manager to the state where records are only
  // freed, so the Started record below reaches nobody.
  mgr.SetCallBack(nullptr);
  mgr.Notify(ns_KDL::MakeNotification(1, 7), 0);
  EXPECT_TRUE(rec.Calls().empty());
}

// A window gets a copy of the record's values; the callback is out of the loop until
// SetCallBack chooses it again.
TEST_F(DownloaderManagerTest, NotifyWindowGetsCopiesOfTheRecords) {
  // The headless loop queues posted messages until they are peeked, so nothing is delivered before
  // the dispatch loop below.
  plat::CHeadlessMessageLoop loop;
  plat::NativeWindow window(loop);
  std::vector<plat::Message> seen;
  // The procedure keeps a copy of every dispatched message and reports it as handled.
  window.SetProcedure([&](const plat::Message& m, int64_t&) {
    seen.push_back(m);
    return true;
  });
  ASSERT_TRUE(window.Create("QEVTEST", "notifications"));
  constexpr uint32_t kMessage = plat::WM_APP + 7;

  Recorder rec;
  DownloaderManager mgr;
  mgr.SetCallBack(&rec);
  // Once a window is set, records are posted to it instead of going to the callback, as the empty
  // recorder below confirms.
  mgr.SetNotifyWindow(window.Handle(), kMessage);
  mgr.Notify(ns_KDL::MakeProgressNotification(3, 100, 5000000000LL, 50), 0);
  mgr.Notify(ns_KDL::MakeTextNotification(3, 16, "dl.example.com:127.0.0.1"), 0);
  mgr.Notify(ns_KDL::MakeIntNotification(3, 2, 13), 0);
  // A type 19 record is dropped here just as it is with a callback, which is why only three
  // messages arrive.
  mgr.Notify(ns_KDL::MakeNotification(3, 19), 0);
  plat::Message m;
  while (loop.PeekMessage(m)) loop.DispatchMessage(m);
  EXPECT_TRUE(rec.Calls().empty());

  ASSERT_EQ(3u, seen.size());
  ns_KDL::PostedNotification posted;
  std::string text;
  EXPECT_EQ(kMessage, seen[0].message);
  // The task id 3 is carried in the message itself, alongside the payload.
  EXPECT_EQ(3u, seen[0].wParam);
  EXPECT_EQ(3, seen[0].lParam);
  // The payload decodes back into the record's fields: the progress record's done, total and speed
  // come back as value, total and a, with the 64-bit total intact.
  ASSERT_TRUE(ns_KDL::DecodePostedNotification(seen[0].payload, posted, text));
  EXPECT_EQ(100, posted.value);
  EXPECT_EQ(5000000000LL, posted.total);
  EXPECT_EQ(50, posted.a);
  // Text records carry their string in the payload unsplit; the colon split is left to the
  // receiver.
  ASSERT_TRUE(ns_KDL::DecodePostedNotification(seen[1].payload, posted, text));
  EXPECT_EQ(16, posted.type);
  EXPECT_EQ("dl.example.com:127.0.0.1", text);
  ASSERT_TRUE(ns_KDL::DecodePostedNotification(seen[2].payload, posted, text));
  EXPECT_EQ(13, posted.value);
  // A payload too short to hold a record is rejected rather than decoded.
  EXPECT_FALSE(ns_KDL::DecodePostedNotification("short", posted, text));

  // Calling SetCallBack again switches delivery back, so this record reaches the recorder and no
  // new message is queued.
  mgr.SetCallBack(&rec);
  mgr.Notify(ns_KDL::MakeNotification(3, 7), 0);
  EXPECT_EQ(1u, rec.Calls().size());
  while (loop.PeekMessage(m)) loop.DispatchMessage(m);
  EXPECT_EQ(3u, seen.size());
}

// ---- Whole tasks ----

constexpr uint64_t kSeed = 5;
// Every generated file in these tests is this many bytes long.
constexpr int64_t kSize = 1500000;

// The section tells the simulator to serve path as kSize generated bytes from the given seed;
// Md5Of regenerates the same bytes, so the hashes agree.
std::string Package(const std::string& path, uint64_t seed = kSeed) {
  return "[file " + path + "]\ngenerate = " + std::to_string(kSize) + "\nseed = " + std::to_string(seed) + "\n";
}

// Every ranged GET of path answers slowly: 64 KiB, then nothing for a while (shorter than
// a segment's own stall limit, so only a cancel ends it early).
std::string SlowFault(const std::string& path, int times) {
  // When times is 0 the limit line is left out entirely.
  std::string s = "[fault]\npath = " + path + "\nmethod = GET\nstall_after = 65536\nstall = 8\n";
  if (times > 0) s += "times = " + std::to_string(times) + "\n";
  return s;
}

std::string Md5Of(uint64_t seed) {
  // This regenerates exactly what the simulator serves for the seed, starting at offset 0.
  const std::string bytes = MakerSim::GeneratedBytes(seed, 0, static_cast<size_t>(kSize));
  return ns_KDL::Md5OfBytes(bytes.data(), bytes.size());
}

class ManagerDownloadTest : public DownloaderManagerTest {
 protected:
  MakerSim sim;
  // The download folder lies inside the sandbox, so each test starts with no leftover or temporary
  // files.
  std::string folder = box.Path("/var/cache/pkg/");
  std::wstring wfolder = plat::Utf8ToWide(folder);

  void SetUp() override {
    DownloaderManagerTest::SetUp();
    // The folder must exist before any task starts writing into it.
    ASSERT_TRUE(plat::CreateFolderTree(folder));
  }
  void StartSim(const std::string& extra) {
    // A single loopback listener named cdn is started; extra adds the file and fault sections, and
    // Url builds addresses from its base.
    ASSERT_TRUE(sim.Start("[listener cdn]\naddress = 127.0.0.1\n" + extra)) << sim.Error();
  }
  std::wstring Url(const std::string& path) const { return plat::Utf8ToWide(sim.BaseUrl("cdn") + path); }
  // This counts only GETs that carry a Range header, the segment requests, so tests can wait until
  // segments are actually in flight.
  size_t RangedGets(const std::string& path) const {
    size_t n = 0;
    for (const auto& r : sim.Requests()) {
      if (r.method == "GET" && r.path == path && r.HasHeader("Range")) ++n;
    }
    return n;
  }
};

TEST_F(ManagerDownloadTest, OneTaskDownloadsAndReportsInOrder) {
  StartSim(Package("/pkg/app.bin"));
  Recorder rec;
  DownloaderManager mgr;
  mgr.SetCallBack(&rec);
  const std::wstring md5 = plat::Utf8ToWide(Md5Of(kSeed));  // lower case: the manager upper-cases it
  ASSERT_EQ(1, mgr.AddTask(Url("/pkg/app.bin").c_str(), wfolder.c_str(), L"", 1, L"1.2.3.4", md5.c_str(), 0, 0, 0, 0));
  // On a timeout, the whole call list is printed to show how far the task got.
  ASSERT_TRUE(rec.WaitForEnds(1, 1)) << ::testing::PrintToString(rec.Texts());

  const std::vector<Call> calls = rec.Calls();
  // Nothing reported here may belong to any task other than 1.
  for (const Call& c : calls) EXPECT_EQ(1, c.task) << c.ToString();
  const int prepare = IndexOf(calls, "OnPrepare");
  const int started = IndexOf(calls, "OnStarted");
  const int name = IndexOf(calls, "OnFileName");
  const int total = IndexOf(calls, "OnTotalSize");
  const int progress = IndexOf(calls, "OnProgress");
  const int finished = IndexOf(calls, "OnFinished");
  // OnPrepare must be the very first call and OnFinished the very last, with the rest strictly
  // ordered between them.
  EXPECT_EQ(0, prepare);
  EXPECT_LT(prepare, started);
  EXPECT_LT(started, name);
  EXPECT_LT(name, total);
  EXPECT_LT(total, progress);
  EXPECT_LT(progress, finished);
  EXPECT_EQ(static_cast<int>(calls.size()) - 1, finished);
  EXPECT_EQ("app.bin", calls[name].text);
  EXPECT_EQ(kSize, calls[total].values[0]);
  EXPECT_EQ(0, calls[finished].values[0]);
  EXPECT_GE(IndexOf(calls, "OnMd5Matched"), 0);
  // The last progress report, not just any one of them, must equal the full size.
  int64_t lastDone = -1;
  for (const Call& c : calls) {
    if (c.op == "OnProgress") lastDone = c.values[0];
  }
  EXPECT_EQ(kSize, lastDone);

  std::string bytes;
  ASSERT_TRUE(plat::ReadWholeFile(folder + "app.bin", bytes));
  EXPECT_EQ(Md5Of(kSeed), ns_KDL::Md5OfBytes(bytes.data(), bytes.size()));
  EXPECT_TRUE(Logged("[INFO] multi, set exe version=[1.2.3.4]."));

  // A finished task stays in the table until removed.
  ns_KDL::TaskInfo info;
  // A known task returns 0, and its info keeps the final figures after the download has ended.
  ASSERT_EQ(0, mgr.GetTaskInfo(1, &info));
  EXPECT_EQ(kSize, info.totalSize);
  EXPECT_EQ(kSize, info.downloaded);
  EXPECT_GT(info.bytesPerSecond, 0);
  EXPECT_EQ(L"app.bin", info.fileName);
  EXPECT_EQ(Url("/pkg/app.bin"), info.url);
  // Removal is queued, so it returns true at once while the count only falls once the worker
  // handles it; after that the id is unknown.
  EXPECT_TRUE(mgr.RemoveTaskIfExists(1));
  EXPECT_TRUE(WaitUntil([&] { return mgr.GetTaskCount() == 0; }));
  EXPECT_FALSE(mgr.RemoveTaskIfExists(1));
}

TEST_F(ManagerDownloadTest, SameIdAgainEndsTheFirstTaskBeforeTheSecondStarts) {
  // Setting times to 2 slows only the first two ranged GETs, which the first task's two segments
  // take, so the second task downloads at full speed.
  StartSim(SlowFault("/pkg/app.bin", 2) + Package("/pkg/app.bin"));
  Recorder rec;
  DownloaderManager mgr;
  mgr.SetCallBack(&rec);
  const std::wstring url = Url("/pkg/app.bin");
  // The last three arguments show up in the log line below as flags 0x0001, segments 2 and
  // maxConcurrent 2.
  ASSERT_EQ(1, mgr.AddTask(url.c_str(), wfolder.c_str(), L"", 1, L"", L"", 0, 1, 2, 2));
  // Waiting for both stalled segments makes sure the replacement below hits a download that is
  // still running.
  ASSERT_TRUE(WaitUntil([&] { return RangedGets("/pkg/app.bin") >= 2; }));
  EXPECT_TRUE(Logged("[INFO] multi, weak network mode enabled for pid=[1], flags=[0x0001], segments=[2], maxConcurrent=[2]."));

  // Adding the same id again makes the manager end the first task as cancelled (OnFailed 13)
  // before the second one is prepared.
  ASSERT_EQ(1, mgr.AddTask(url.c_str(), wfolder.c_str(), L"", 1, L"", L"", 0, 1, 2, 2));
  ASSERT_TRUE(rec.WaitForEnds(1, 2)) << ::testing::PrintToString(rec.Texts());
  const std::vector<Call> calls = rec.Calls();
  const int64_t cancelled = 13, ok = 0;
  const int firstEnd = IndexOf(calls, "OnFailed", 0, &cancelled);
  ASSERT_GE(firstEnd, 0) << ::testing::PrintToString(rec.Texts());
  EXPECT_GT(IndexOf(calls, "OnFinished"), firstEnd);
  const int secondPrepare = IndexOf(calls, "OnPrepare", static_cast<size_t>(firstEnd));
  ASSERT_GT(secondPrepare, firstEnd);
  // Exactly one OnPrepare before the first end shows the second task did not start until the first
  // had ended.
  EXPECT_EQ(1, std::count_if(calls.begin(), calls.begin() + firstEnd, [](const Call& c) { return c.op == "OnPrepare"; }));
  EXPECT_GT(IndexOf(calls, "OnFinished", static_cast<size_t>(secondPrepare), &ok), secondPrepare);
  // Both tasks used the same id, so the table holds a single entry.
  EXPECT_EQ(1, mgr.GetTaskCount());

  // The second task picked up where the first was cancelled.
  EXPECT_TRUE(Logged("[INFO] multi, resume download."));
  std::string bytes;
  ASSERT_TRUE(plat::ReadWholeFile(folder + "app.bin", bytes));
  EXPECT_EQ(Md5Of(kSeed), ns_KDL::Md5OfBytes(bytes.data(), bytes.size()));
}

TEST_F(ManagerDownloadTest, PauseSilencesTheTaskAndKeepsItsTemporaryFile) {
  StartSim(SlowFault("/pkg/app.bin", 0) + Package("/pkg/app.bin"));
  Recorder rec;
  {
    DownloaderManager mgr;
    mgr.SetCallBack(&rec);
    // With times 0, every ranged GET stalls, so the task cannot finish before the pause arrives.
    ASSERT_EQ(2, mgr.AddTask(Url("/pkg/app.bin").c_str(), wfolder.c_str(), L"", 2, L"", L"", 0, 1, 2, 2));
    ASSERT_TRUE(WaitUntil([&] { return RangedGets("/pkg/app.bin") >= 2; }));
    EXPECT_TRUE(mgr.PauseTask(2));
    // The cancel line is searched for only after the worker's handle line for task 2, which checks
    // that the pause command caused the cancel.
    ASSERT_TRUE(WaitUntil([&] {
      const std::string log = LogText();
      const size_t handled = log.find("[INFO] handle type=[2], pid=[0], taskid=[2]");
      return handled != std::string::npos && log.find("[INFO] multi, cancel.", handled) != std::string::npos;
    }));
    EXPECT_EQ(1, mgr.GetTaskCount());  // paused, not removed
  }
  // The manager's destruction waited for the download thread; its cancelled end was silent.
  EXPECT_EQ(0u, Recorder::CountEnds(rec.Calls(), 2)) << ::testing::PrintToString(rec.Texts());
  // The paused download leaves its partial data in the .~P2S file beside the target name.
  EXPECT_TRUE(plat::IsRegularFile(folder + "app.bin.~P2S"));
}

TEST_F(ManagerDownloadTest, StopWithRunningTasksEndsEveryThread) {
  StartSim(SlowFault("/pkg/*", 0) + Package("/pkg/a.bin", 1) + Package("/pkg/b.bin", 2));
  // The baseline is taken before the manager exists, so any thread it starts must be gone again by
  // the final check.
  const size_t threadsBefore = ThreadCount();
  Recorder rec;
  {
    DownloaderManager mgr;
    mgr.SetCallBack(&rec);
    ASSERT_EQ(1, mgr.AddTask(Url("/pkg/a.bin").c_str(), wfolder.c_str(), L"", 1, L"", L"", 0, 1, 2, 2));
    ASSERT_EQ(2, mgr.AddTask(Url("/pkg/b.bin").c_str(), wfolder.c_str(), L"", 2, L"", L"", 0, 1, 2, 2));
    ASSERT_TRUE(WaitUntil([&] { return RangedGets("/pkg/a.bin") >= 2 && RangedGets("/pkg/b.bin") >= 2; }));
    // With both tasks' segments stalled, the manager has started extra threads.
    EXPECT_GT(ThreadCount(), threadsBefore);
    EXPECT_TRUE(mgr.Stop());
  }
  // Once Stop and destruction are done, the thread count is back to the baseline, so no download
  // thread outlives the manager.
  EXPECT_EQ(threadsBefore, ThreadCount());
  const std::vector<std::string> calls = rec.Texts();
  // Unlike a pause, Stop reports each running task as cancelled, exactly once per task.
  EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "OnFailed 1 13")) << ::testing::PrintToString(calls);
  EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "OnFailed 2 13")) << ::testing::PrintToString(calls);
  // Stopping keeps each task's temporary file, just as pausing does.
  EXPECT_TRUE(plat::IsRegularFile(folder + "a.bin.~P2S"));
  EXPECT_TRUE(plat::IsRegularFile(folder + "b.bin.~P2S"));
}

}  // namespace
