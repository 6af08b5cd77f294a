// CMultiDownloader end to end against the loopback simulator: whole downloads, misbehaving
// servers, MD5 failures, cancel and resume. Waits between attempts are recorded instead of
// slept, so a ten-attempt failure takes seconds.
#include "engine/CMultiDownloader.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/CResumeTrailer.h"
#include "engine/HostResolver.h"
#include "engine/Md5.h"
#include "engine-case/CaseOnDisk.h"
#include "engine-case/EngineCase.h"
#include "platform/Folders.h"
#include "platform/TextConv.h"
#include "shell/simpleLog.h"
#include "support/MakerSim.h"
#include "support/PrivateMount.h"
#include "support/Sandbox.h"
#include "support/WaitUntil.h"

namespace {

using ns_KDL::CMultiDownloader;
using ns_KDL::Notification;
using qevtest::MakerSim;

constexpr uint64_t kSeed = 5;

struct Event {
  int32_t type;
  int32_t a, b;
  int64_t value;     // size payloads, int payloads, progress downloaded
  std::string text;  // text payloads
};

class Recorder : public ns_KDL::IObserver {
 public:
  void Notify(Notification* n, intptr_t) override {
    if (!n) return;
    const ns_KDL::NotificationView v = ns_KDL::ViewOf(*n);
    Event e{v.type, v.a, v.b, v.value, std::string(v.text)};
    ns_KDL::FreeNotification(n);
    std::lock_guard<std::mutex> guard(m_lock);
    m_events.push_back(e);
  }
  std::vector<Event> Of(int32_t type) const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<Event> out;
    for (const Event& e : m_events) {
      if (e.type == type) out.push_back(e);
    }
    return out;
  }
  std::vector<Event> All() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_events;
  }
  std::vector<int32_t> Types() const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<int32_t> out;
    for (const Event& e : m_events) out.push_back(e.type);
    return out;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<Event> m_events;
};

// A port free on 127.0.0.1 right now, for listeners that must share one.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

std::string FileBlock(int64_t size, const std::string& listeners = "") {
  return "[file /pkg/app.bin]\ngenerate = " + std::to_string(size) + "\nseed = " + std::to_string(kSeed) +
         "\n" + (listeners.empty() ? "" : "listeners = " + listeners + "\n");
}

std::string Md5Of(int64_t size) {
  const std::string bytes = MakerSim::GeneratedBytes(kSeed, 0, static_cast<size_t>(size));
  return ns_KDL::Md5OfBytes(bytes.data(), bytes.size());
}

class MultiDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simpleLog::ResetForTesting();
    simpleLog::Create("engine.log");
    ns_KDL::HostResolver::Instance().ResetForTesting();
    ns_KDL::HostResolver::Instance().SetCacheFlusherForTesting([] {});
    ns_KDL::HostResolver::Instance().SetHttpDnsEndpointsForTesting({"http://127.0.0.1:9"});
    m_folder = m_box.Path("/downloads/");
  }
  void TearDown() override {
    ns_KDL::HostResolver::Instance().ResetForTesting();
    simpleLog::ResetForTesting();
  }

  std::string LogText() const { return m_box.ReadFile("/tmp/Corvane/QEV/engine.log"); }
  std::string Final() const { return m_folder + "app.bin"; }
  std::string Temp() const { return m_folder + "app.bin.~P2S"; }

  // A downloader with recorded waits; memory plenty, machine traffic silent.
  std::unique_ptr<CMultiDownloader> Make(const std::string& md5) {
    auto d = std::make_unique<CMultiDownloader>();
    d->SetObserver(&m_events);
    d->SetMd5(md5);
    CMultiDownloader::Hooks hooks;
    hooks.sleep = [this](int ms) {
      std::lock_guard<std::mutex> guard(m_waitLock);
      m_waits.push_back(ms);
    };
    hooks.completionSleep = [](int) {};
    hooks.availableMemory = [] { return int64_t{1} << 33; };
    hooks.machineReceivedBytes = [] { return int64_t{0}; };
    d->SetHooksForTesting(hooks);
    return d;
  }
  // Listeners cdn1..cdn3 on 127.0.0.1..3, all on port, and pkg.cdn.test resolving to the three.
  static std::string ThreeListeners(int port) {
    std::string scenario;
    for (int i = 1; i <= 3; ++i) {
      scenario += "[listener cdn" + std::to_string(i) + "]\naddress = 127.0.0." + std::to_string(i) +
                  "\nport = " + std::to_string(port) + "\n";
    }
    return scenario;
  }
  static void ResolveToThreeAddresses() {
    ns_KDL::HostResolver::Instance().SetSystemResolverForTesting(
        [](const std::string& name, std::vector<uint32_t>& out) {
          if (name != "pkg.cdn.test") return false;
          for (uint32_t last = 1; last <= 3; ++last) out.push_back(htonl(0x7F000000u | last));
          return true;
        });
  }
  static ns_KDL::DownloadConfig Config(int segments, int concurrency) {
    ns_KDL::DownloadConfig c;
    c.segments = segments;
    c.concurrency = c.maxConcurrency = concurrency;
    c.bufferSize = 5242880;
    c.connectTimeout = 15;
    c.lowSpeedLimit = 1;
    c.lowSpeedTime = 90;
    c.enabled = true;
    return c;
  }
  static bool WaitDone(const CMultiDownloader& d, int seconds = 60) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!d.Finished()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  bool FileIs(const std::string& path, int64_t size) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_size != size) return false;
    return ns_KDL::Md5OfFile(plat::Utf8ToWide(path)) == Md5Of(size);
  }
  std::vector<int> Waits() {
    std::lock_guard<std::mutex> guard(m_waitLock);
    return m_waits;
  }

  std::vector<qevtest::RecordedRequest> Gets(size_t from = 0) {
    std::vector<qevtest::RecordedRequest> out;
    const auto all = m_sim.Requests();
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i].method == "GET") out.push_back(all[i]);
    }
    return out;
  }
  size_t Count(const std::string& text, const std::string& what) const {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  qevtest::Sandbox m_box;
  MakerSim m_sim;
  Recorder m_events;
  std::string m_folder;
  std::mutex m_waitLock;
  std::vector<int> m_waits;
};

TEST_F(MultiDownloaderTest, DownloadsVerifiesAndRenamesWithTheEventsInOrder) {
  const int64_t size = 9 * 1024 * 1024 + 777;
  ASSERT_TRUE(m_sim.Start("[listener cdn]\naddress = 127.0.0.1\n" + FileBlock(size))) << m_sim.Error();
  auto d = Make(Md5Of(size));
  ASSERT_TRUE(d->StartDownload(7, m_sim.BaseUrl("cdn") + "/pkg/app.bin", m_folder.substr(0, m_folder.size() - 1)));
  ASSERT_TRUE(WaitDone(*d));
  EXPECT_EQ(d->Status(), 0);
  EXPECT_TRUE(FileIs(Final(), size));
  EXPECT_NE(access(Temp().c_str(), F_OK), 0);
  EXPECT_EQ(d->Folder(), m_folder);
  EXPECT_EQ(d->Downloaded(), size);

  const std::vector<int32_t> types = m_events.Types();
  ASSERT_GE(types.size(), 6u);
  EXPECT_EQ(types[0], ns_KDL::NT_PREPARE);
  EXPECT_EQ(types[1], ns_KDL::NT_STARTED);
  EXPECT_EQ(types.back(), ns_KDL::NT_FINISHED);
  EXPECT_EQ(m_events.Of(ns_KDL::NT_FINISHED)[0].value, 0);
  EXPECT_EQ(m_events.Of(ns_KDL::NT_FILE_NAME)[0].text, "app.bin");
  EXPECT_EQ(m_events.Of(ns_KDL::NT_TOTAL_SIZE)[0].value, size);
  std::string upper = Md5Of(size);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(m_events.Of(ns_KDL::NT_FILE_MD5)[0].text, upper);
  EXPECT_EQ(m_events.Of(ns_KDL::NT_MD5_MATCHED).size(), 1u);
  EXPECT_EQ(m_events.Of(ns_KDL::NT_SEGMENT_HOST)[0].text, "127.0.0.1");
  EXPECT_EQ(m_events.Of(ns_KDL::NT_DNS_RESOLVED)[0].text.rfind("127.0.0.1:127.0.0.1", 0), 0u);
  // The segments together asked for the package once.
  int64_t asked = 0;
  for (const Event& e : m_events.Of(ns_KDL::NT_SEGMENT_STARTED)) asked += e.value;
  EXPECT_GE(asked, size);
  const auto progress = m_events.Of(ns_KDL::NT_PROGRESS);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().value, size);
  EXPECT_TRUE(Waits().empty());

  // A second run finds it present and fetches nothing.
  const size_t before = m_sim.Requests().size();
  auto again = Make(Md5Of(size));
  ASSERT_TRUE(again->StartDownload(8, m_sim.BaseUrl("cdn") + "/pkg/app.bin", m_folder));
  ASSERT_TRUE(WaitDone(*again));
  EXPECT_EQ(again->Status(), 1);
  for (size_t i = before; i < m_sim.Requests().size(); ++i) EXPECT_NE(m_sim.Requests()[i].method, "GET");
}

TEST_F(MultiDownloaderTest, TinyPackagesGetNoRangesPastTheirEnd) {
  for (int64_t size : {1, 5, 23, 25}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(m_sim.Start("[listener cdn]\naddress = 127.0.0.1\n" + FileBlock(size))) << m_sim.Error();
    ::unlink(Final().c_str());
    auto d = Make(Md5Of(size));
    ASSERT_TRUE(d->StartDownload(1, m_sim.BaseUrl("cdn") + "/pkg/app.bin", m_folder));
    ASSERT_TRUE(WaitDone(*d));
    EXPECT_EQ(d->Status(), 0);
    EXPECT_TRUE(FileIs(Final(), size));
    for (const auto& r : m_sim.Requests()) {
      if (r.method == "GET") {
        EXPECT_EQ(r.Header("Range").find("bytes="), 0u);
      }
    }
  }
}

TEST_F(MultiDownloaderTest, AnAddressWithAnotherLengthIsDroppedAndTheRestDownload) {
  const int64_t size = 6 * 1024 * 1024;
  const int port = FreePort();
  ASSERT_GT(port, 0);
  std::string scenario = ThreeListeners(port);
  scenario += FileBlock(size, "cdn1 cdn3") + "[file /pkg/app.bin]\ngenerate = 4096\nseed = 1\nlisteners = cdn2\n";
  ASSERT_TRUE(m_sim.Start(scenario)) << m_sim.Error();
  ResolveToThreeAddresses();
  auto d = Make(Md5Of(size));
  ASSERT_TRUE(d->StartDownload(3, "http://pkg.cdn.test:" + std::to_string(port) + "/pkg/app.bin", m_folder));
  ASSERT_TRUE(WaitDone(*d));
  EXPECT_EQ(d->Status(), 0);
  EXPECT_TRUE(FileIs(Final(), size));
  EXPECT_NE(LogText().find("[WARN] remove host ip=[127.0.0.2]"), std::string::npos);
  for (const auto& r : m_sim.Requests()) {
    if (r.method == "GET") {
      EXPECT_NE(r.listener, "cdn2");
    }
  }
  std::vector<std::string> hosts;
  for (const Event& e : m_events.Of(ns_KDL::NT_SEGMENT_HOST)) hosts.push_back(e.text);
  EXPECT_NE(std::find(hosts.begin(), hosts.end(), "127.0.0.1"), hosts.end());
  EXPECT_NE(std::find(hosts.begin(), hosts.end(), "127.0.0.3"), hosts.end());
}

TEST_F(MultiDownloaderTest, AFailedSegmentIsRestartedFromItsFirstMissingByte) {
  const int64_t size = 8 * 1024 * 1024;
  const int64_t half = size / 2;
  // The first answer is cut after 100000 bytes; the second pauses, so that the cut one is
  // handled while the other still runs and is restarted within the attempt.
  ASSERT_TRUE(m_sim.Start("[listener cdn]\naddress = 127.0.0.1\n" + FileBlock(size) +
                          "[fault]\nmethod = GET\nclose_after = 100000\ntimes = 1\n"
                          "[fault]\nmethod = GET\nstall = 1.5\nstall_after = 200000\ntimes = 1\n"))
      << m_sim.Error();
  auto d = Make(Md5Of(size));
  d->SetDownloadConfig(Config(2, 2));
  ASSERT_TRUE(d->StartDownload(21, m_sim.BaseUrl("cdn") + "/pkg/app.bin", m_folder));
  ASSERT_TRUE(WaitDone(*d));
  EXPECT_EQ(d->Status(), 0);
  EXPECT_TRUE(FileIs(Final(), size));
  EXPECT_NE(LogText().find("[INFO] multi, failed, redownload range("), std::string::npos);
  // The restart repairs the range inside the attempt: one attempt, and it succeeds.
  const auto ends = m_events.Of(ns_KDL::NT_ATTEMPT_END);
  ASSERT_EQ(ends.size(), 1u) << LogText();
  EXPECT_EQ(ends[0].b, 0);
  std::vector<std::string> ranges;
  for (const auto& r : m_sim.Requests()) {
    if (r.method == "GET") ranges.push_back(r.Header("Range"));
  }
  ASSERT_GE(ranges.size(), 3u);
  // The restart is the third request (splits follow only once a segment has succeeded).
  // Whichever of the two was cut, it asks from the first byte not yet received.
  const std::string fromFirst = "bytes=100000-" + std::to_string(half - 1);
  const std::string fromSecond = "bytes=" + std::to_string(half + 100000) + "-" + std::to_string(size - 1);
  EXPECT_TRUE(ranges[2] == fromFirst || ranges[2] == fromSecond) << ranges[2];
}

// One of three addresses corrupts a byte: after the first wrong MD5 each attempt pins every
// segment to one address, in turn, so the bad one spoils one more attempt and a good one
// then finishes the package.
TEST_F(MultiDownloaderTest, OneCorruptingAddressOfThreeFailsOnlyTheAttemptsThatUseIt) {
  const int64_t size = 4 * 1024 * 1024;
  const int port = FreePort();
  ASSERT_GT(port, 0);
  std::string scenario = ThreeListeners(port);
  scenario += FileBlock(size) + "[fault]\nlisteners = cdn1\ncorrupt_at = 1000\n";
  ASSERT_TRUE(m_sim.Start(scenario)) << m_sim.Error();
  ResolveToThreeAddresses();
  auto d = Make(Md5Of(size));
  ASSERT_TRUE(d->StartDownload(5, "http://pkg.cdn.test:" + std::to_string(port) + "/pkg/app.bin", m_folder));
  ASSERT_TRUE(WaitDone(*d, 120));
  EXPECT_EQ(d->Status(), 0);
  EXPECT_TRUE(FileIs(Final(), size));
  std::vector<int32_t> ends;
  for (const Event& e : m_events.Of(ns_KDL::NT_ATTEMPT_END)) ends.push_back(e.b);
  EXPECT_EQ(ends, (std::vector<int32_t>{11, 11, 0}));
  // Segment hosts per attempt: all three first, then only .1 (bad), then only .2.
  std::vector<std::set<std::string>> hosts;
  for (const Event& e : m_events.All()) {
    if (e.type == ns_KDL::NT_THREAD_BUFFER) hosts.emplace_back();
    if (e.type == ns_KDL::NT_SEGMENT_HOST && !hosts.empty()) hosts.back().insert(e.text);
  }
  ASSERT_EQ(hosts.size(), 3u);
  EXPECT_EQ(hosts[0], (std::set<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"}));
  EXPECT_EQ(hosts[1], (std::set<std::string>{"127.0.0.1"}));
  EXPECT_EQ(hosts[2], (std::set<std::string>{"127.0.0.2"}));
  EXPECT_NE(LogText().find("every segment pinned to ip=[127.0.0.2]"), std::string::npos);
}

TEST_F(MultiDownloaderTest, CancelKeepsATrailerListingQueuedRangesAndTheNextTaskResumes) {
  const int64_t size = 12 * 1024 * 1024;
  // Slow answers: the first segments stall after a little data, so a cancel finds queued
  // ranges and partly fetched ones.
  ASSERT_TRUE(m_sim.Start("[listener cdn]\naddress = 127.0.0.1\n" + FileBlock(size) +
                          "[fault]\nmethod = GET\nstall = 30\nstall_after = 300000\ntimes = 2\n"))
      << m_sim.Error();
  auto d = Make(Md5Of(size));
  d->SetDownloadConfig(Config(12, 2));
  ASSERT_TRUE(d->StartDownload(9, m_sim.BaseUrl("cdn") + "/pkg/app.bin", m_folder));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (d->Downloaded() < 600000 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  d->CancelDownload();
  ASSERT_TRUE(WaitDone(*d, 20));
  EXPECT_EQ(d->Status(), 13);
  EXPECT_NE(access(Final().c_str(), F_OK), 0);

  ns_KDL::ResumePlan plan;
  ASSERT_TRUE(ns_KDL::CResumeTrailer::ResumeFromTrailer(plat::Utf8ToWide(Temp()), size, plan));
  EXPECT_GE(plan.cached, 600000);
  // Ten ranges were never started; all of them are still listed as missing.
  EXPECT_GE(plan.missing, size - 2 * (size / 12));
  d.reset();

  auto next = Make(Md5Of(size));
  ASSERT_TRUE(next->StartDownload(9, m_sim.BaseUrl("cdn") + "/pkg/app.bin", m_folder));
  ASSERT_TRUE(WaitDone(*next));
  EXPECT_EQ(next->Status(), 0);
  EXPECT_TRUE(FileIs(Final(), size));
  EXPECT_NE(LogText().find("[INFO] multi, resume download."), std::string::npos);
}

TEST_F(MultiDownloaderTest, ATransferErrorKeepsTheFetchedBytesForTheNextAttempt) {
  const int64_t size = 4 * 1024 * 1024;
  // One connection at a time, and the first answer is cut short: the attempt ends with a
  // transfer error and the next one resumes from where it stopped.
  ASSERT_TRUE(m_sim.Start("[listener cdn]\naddress = 127.0.0.1\n" + FileBlock(size) +
                          "[fault]\nmethod = GET\nclose_after = 1500000\ntimes = 1\n"))
      << m_sim.Error();
  auto d = Make(Md5Of(size));
  d->SetDownloadConfig(Config(1, 1));
  ASSERT_TRUE(d->StartDownload(10, m_sim.BaseUrl("cdn") + "/pkg/app.bin", m_folder));
  ASSERT_TRUE(WaitDone(*d));
  EXPECT_EQ(d->Status(), 0);
  EXPECT_TRUE(FileIs(Final(), size));
  const auto ends = m_events.Of(ns_KDL::NT_ATTEMPT_END);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_NE(ends[0].b, 0);
  EXPECT_NE(LogText().find("cached=[1500000]"), std::string::npos) << LogText();
  const auto requests = m_sim.Requests();
  EXPECT_EQ(requests.back().Header("Range"), "bytes=1500000-" + std::to_string(size - 1));
}

TEST_F(MultiDownloaderTest, NoSizeFromTheServerEndsWithStatus5) {
  ASSERT_TRUE(m_sim.Start("[listener cdn]\naddress = 127.0.0.1\n[route ANY /pkg/app.bin]\nstatus = 404\n"))
      << m_sim.Error();
  auto d = Make("");
  ASSERT_TRUE(d->StartDownload(11, m_sim.BaseUrl("cdn") + "/pkg/app.bin", m_folder));
  ASSERT_TRUE(WaitDone(*d));
  EXPECT_EQ(d->Status(), 5);
  ASSERT_EQ(m_events.Of(ns_KDL::NT_GET_INFO_FAILED).size(), 1u);
  EXPECT_EQ(m_events.Of(ns_KDL::NT_GET_INFO_FAILED)[0].value, 2);
  EXPECT_EQ(Waits().size(), 9u);  // ten size queries, 500 ms apart
}

TEST_F(MultiDownloaderTest, AFullDiskFailsAtCreationWithStatus10) {
  const std::string disk = m_box.Path("/small-disk");
  qevtest::PrivateMount mount(disk, 0, "size=1m");
  if (!mount.Mounted()) GTEST_SKIP() << "needs the right to mount a tmpfs: " << mount.Why();
  // The machine's mount table never shows it, even while the test runs.
  std::string machineMounts;
  plat::ReadWholeFile("/proc/1/mountinfo", machineMounts);
  EXPECT_EQ(machineMounts.find(disk), std::string::npos);
  const int64_t size = 3 * 1024 * 1024;
  ASSERT_TRUE(m_sim.Start("[listener cdn]\naddress = 127.0.0.1\n" + FileBlock(size))) << m_sim.Error();
  auto d = Make(Md5Of(size));
  ASSERT_TRUE(d->StartDownload(12, m_sim.BaseUrl("cdn") + "/pkg/app.bin", disk));
  ASSERT_TRUE(WaitDone(*d));
  EXPECT_EQ(d->Status(), 10);
  const auto failed = m_events.Of(ns_KDL::NT_FILE_OP_FAILED);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].a, 3);
  EXPECT_NE(LogText().find("ret=[2][28]."), std::string::npos);
  EXPECT_NE(LogText().find("[ERROR] multi, disk space not enough!"), std::string::npos);
}

TEST_F(MultiDownloaderTest, CancelDuringTheWaitBetweenAttemptsEndsTheTask) {
  ASSERT_TRUE(m_sim.Start("[listener cdn]\naddress = 127.0.0.1\n" + FileBlock(1024 * 1024) +
                          "[fault]\nmethod = GET\nstatus = 503\n"))
      << m_sim.Error();
  auto d = std::make_unique<CMultiDownloader>();
  d->SetObserver(&m_events);
  CMultiDownloader::Hooks hooks;
  hooks.availableMemory = [] { return int64_t{1} << 33; };
  d->SetHooksForTesting(hooks);  // real, cancellable waits
  ASSERT_TRUE(d->StartDownload(13, m_sim.BaseUrl("cdn") + "/pkg/app.bin", m_folder));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (m_events.Of(ns_KDL::NT_ATTEMPT_END).empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(m_events.Of(ns_KDL::NT_ATTEMPT_END).empty());
  const auto cancelAt = std::chrono::steady_clock::now();
  d->CancelDownload();
  ASSERT_TRUE(WaitDone(*d, 5));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelAt, std::chrono::seconds(3));
  EXPECT_EQ(d->Status(), 13);
  EXPECT_EQ(m_events.Of(ns_KDL::NT_ATTEMPT_END).size(), 1u);
}


// A cancel in the wait before the next attempt (after the wait that follows a failure) ends
// the task as cancelled, not with the failed attempt's status.
TEST_F(MultiDownloaderTest, CancelDuringTheWaitBeforeAnAttemptEndsAsCancelled) {
  ASSERT_TRUE(m_sim.Start("[listener cdn]\naddress = 127.0.0.1\n" + FileBlock(1024 * 1024) +
                          "[fault]\nmethod = GET\nstatus = 503\n"))
      << m_sim.Error();
  auto d = std::make_unique<CMultiDownloader>();
  d->SetObserver(&m_events);
  CMultiDownloader* raw = d.get();
  std::vector<int> waits;
  CMultiDownloader::Hooks hooks;
  hooks.availableMemory = [] { return int64_t{1} << 33; };
  hooks.sleep = [&waits, raw](int ms) {
    waits.push_back(ms);
    if (waits.size() == 2) raw->CancelDownload();
  };
  d->SetHooksForTesting(hooks);
  ASSERT_TRUE(d->StartDownload(13, m_sim.BaseUrl("cdn") + "/pkg/app.bin", m_folder));
  ASSERT_TRUE(WaitDone(*d, 20));
  EXPECT_EQ(waits, (std::vector<int>{1000, 2000}));
  EXPECT_EQ(d->Status(), 13);
  EXPECT_EQ(m_events.Of(ns_KDL::NT_ATTEMPT_END).size(), 1u);
}

// Every tenth answer is cut half-way while the others still run: the cut ranges are fetched
// again inside the attempt, and the attempt that got every byte succeeds.
TEST_F(MultiDownloaderTest, CutAnswersAreFetchedAgainWithinTheAttemptThatThenSucceeds) {
  const int64_t size = 24 * 1024 * 1024;
  ASSERT_TRUE(m_sim.Start("[listener cdn]\naddress = 127.0.0.1\nthreads = 32\n" + FileBlock(size) +
                          "[fault]\nmethod = GET\ncut_percent = 10\nrate = 1048576\n"))
      << m_sim.Error();
  auto d = Make(Md5Of(size));
  ASSERT_TRUE(d->StartDownload(20, m_sim.BaseUrl("cdn") + "/pkg/app.bin", m_folder));
  ASSERT_TRUE(WaitDone(*d));
  EXPECT_EQ(d->Status(), 0);
  EXPECT_TRUE(FileIs(Final(), size));
  const auto ends = m_events.Of(ns_KDL::NT_ATTEMPT_END);
  ASSERT_EQ(ends.size(), 1u) << LogText();
  EXPECT_EQ(ends[0].b, 0);
  EXPECT_TRUE(Waits().empty());
  EXPECT_EQ(Count(LogText(), "[INFO] multi, failed, redownload range("), 2u) << LogText();
  // The restarts ask for the missing halves only.
  size_t halves = 0;
  for (const auto& r : Gets()) {
    const std::string range = r.Header("Range");
    const int64_t first = std::stoll(range.substr(6));
    if (first % (size / 24) == (size / 24) / 2) ++halves;
  }
  EXPECT_EQ(halves, 2u);
}

// Failing ranges that make no progress stop being handled once the limit is reached; the
// range still streaming is not cancelled with them, and the next attempt fetches only what
// failed.
// The other answers fail a quarter of a second late, so that the stalled one's first bytes
// are in before the failures are counted: a finished segment is handled at once, and a
// failure seen before those bytes would be followed by progress, which starts the count anew.
TEST_F(MultiDownloaderTest, NoProgressLimitEndsThePassNotTheSegmentsStillRunning) {
  const int64_t size = 4 * 1024 * 1024;
  const int64_t quarter = size / 4;
  ASSERT_TRUE(m_sim.Start("[listener cdn]\naddress = 127.0.0.1\n" + FileBlock(size) +
                          "[fault]\nmethod = GET\nstall = 4\nstall_after = 100000\ntimes = 1\n"
                          "[fault]\nmethod = GET\nstatus = 503\nstall = 0.25\ntimes = 26\n"))
      << m_sim.Error();
  auto d = Make(Md5Of(size));
  d->SetDownloadConfig(Config(4, 4));
  ASSERT_TRUE(d->StartDownload(21, m_sim.BaseUrl("cdn") + "/pkg/app.bin", m_folder));
  ASSERT_TRUE(WaitDone(*d));
  EXPECT_EQ(d->Status(), 0);
  EXPECT_TRUE(FileIs(Final(), size));
  const std::string log = LogText();
  const size_t limit = log.find("[ERROR] multi, too many errors without progress (cnt=20 >= 20), break.");
  ASSERT_NE(limit, std::string::npos) << log;
  // The stalled range ends whole in the first attempt, after the limit was reached.
  const size_t whole = log.find("downloaded=[" + std::to_string(quarter) + "], undownloaded=[0]", limit);
  const size_t second = log.find("[INFO] multi, start retry=[1]");
  ASSERT_NE(whole, std::string::npos) << log;
  EXPECT_TRUE(second == std::string::npos || whole < second) << log;
  // The first request got the stall; no request ever asked for the rest of its range.
  const auto gets = Gets();
  const int64_t stalled = std::stoll(gets[0].Header("Range").substr(6));
  for (const auto& r : gets) {
    const int64_t first = std::stoll(r.Header("Range").substr(6));
    EXPECT_FALSE(first > stalled && first < stalled + quarter) << r.Header("Range");
  }
}

// A run stopped early leaves one large missing range; the next run splits it over as many
// connections as a fresh start would use instead of one capped connection.
TEST_F(MultiDownloaderTest, ResumeAfterAnEarlyStopRunsAsManyConnectionsAsAFreshStart) {
  const int64_t size = 8 * 1024 * 1024;
  ASSERT_TRUE(m_sim.Start("[listener cdn]\naddress = 127.0.0.1\nthreads = 32\n" + FileBlock(size) +
                          "[fault]\nmethod = GET\nrate = 2097152\n"))
      << m_sim.Error();
  auto first = Make(Md5Of(size));
  first->SetDownloadConfig(Config(1, 1));
  ASSERT_TRUE(first->StartDownload(22, m_sim.BaseUrl("cdn") + "/pkg/app.bin", m_folder));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (first->Downloaded() < 1000000 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  first->CancelDownload();
  ASSERT_TRUE(WaitDone(*first, 20));
  ASSERT_EQ(first->Status(), 13);
  first.reset();
  const size_t before = m_sim.Requests().size();

  auto next = Make(Md5Of(size));
  next->SetDownloadConfig(Config(8, 8));
  ASSERT_TRUE(next->StartDownload(22, m_sim.BaseUrl("cdn") + "/pkg/app.bin", m_folder));
  ASSERT_TRUE(WaitDone(*next));
  EXPECT_EQ(next->Status(), 0);
  EXPECT_TRUE(FileIs(Final(), size));
  EXPECT_NE(LogText().find("[INFO] multi, resume download."), std::string::npos);
  const auto gets = Gets(before);
  ASSERT_GE(gets.size(), 8u);
  // Eight ranges asked for at the start, back to back and none overlapping.
  std::vector<std::pair<int64_t, int64_t>> asked;
  for (size_t i = 0; i < 8; ++i) {
    const std::string range = gets[i].Header("Range");
    asked.emplace_back(std::stoll(range.substr(6)), std::stoll(range.substr(range.find('-') + 1)));
  }
  std::sort(asked.begin(), asked.end());
  for (size_t i = 1; i < asked.size(); ++i) EXPECT_EQ(asked[i].first, asked[i - 1].second + 1);
  EXPECT_EQ(asked.back().second, size - 1);
}

// Attempt 0 turns ranges off (416), attempts 1-4 fail; attempt 5 sets the host up again from
// a cleared cache and asks for ranges once more.
TEST_F(MultiDownloaderTest, RetryFiveSetsTheHostUpAgainAndAsksForRangesAgain) {
  const int64_t size = 1024 * 1024;
  ASSERT_TRUE(m_sim.Start("[listener cdn]\naddress = 127.0.0.1\n" + FileBlock(size) +
                          "[fault]\nmethod = GET\nstatus = 416\ntimes = 1\n"
                          "[fault]\nmethod = GET\nstatus = 503\ntimes = 4\n"))
      << m_sim.Error();
  int flushes = 0;
  ns_KDL::HostResolver::Instance().SetCacheFlusherForTesting([&flushes] { ++flushes; });
  auto d = Make(Md5Of(size));
  d->SetDownloadConfig(Config(1, 1));
  ASSERT_TRUE(d->StartDownload(23, m_sim.BaseUrl("cdn") + "/pkg/app.bin", m_folder));
  ASSERT_TRUE(WaitDone(*d));
  EXPECT_EQ(d->Status(), 0);
  EXPECT_TRUE(FileIs(Final(), size));
  EXPECT_EQ(flushes, 1);
  const std::vector<int32_t> types = m_events.Types();
  const auto cleared = std::find(types.begin(), types.end(), ns_KDL::NT_DNS_CACHE_CLEARED);
  ASSERT_NE(cleared, types.end());
  EXPECT_EQ(std::count(types.begin(), cleared, ns_KDL::NT_ATTEMPT_END), 5);
  EXPECT_EQ(std::count(cleared, types.end(), ns_KDL::NT_DNS_RESOLVED), 1);
  EXPECT_EQ(m_events.Of(ns_KDL::NT_ATTEMPT_END).size(), 6u);
  // The host's addresses were probed again (a HEAD after the fifth attempt's GET).
  const auto requests = m_sim.Requests();
  size_t gets = 0, headsAfterFifth = 0;
  for (const auto& r : requests) {
    if (r.method == "GET") ++gets;
    if (r.method == "HEAD" && gets == 5) ++headsAfterFifth;
  }
  EXPECT_GE(headsAfterFifth, 1u);
  const auto last = Gets().back();
  EXPECT_EQ(last.Header("Range"), "bytes=0-" + std::to_string(size - 1));
}

// Little memory: fewer connections with 1 MiB buffers, as many as the memory holds.
TEST_F(MultiDownloaderTest, LowMemoryStartsFewerConnections) {
  const int64_t size = 6 * 1024 * 1024;
  ASSERT_TRUE(m_sim.Start("[listener cdn]\naddress = 127.0.0.1\n" + FileBlock(size))) << m_sim.Error();
  auto d = Make(Md5Of(size));
  CMultiDownloader::Hooks hooks;
  hooks.sleep = [](int) {};
  hooks.completionSleep = [](int) {};
  hooks.availableMemory = [] { return int64_t{5} * 1024 * 1024 + 1000; };
  hooks.machineReceivedBytes = [] { return int64_t{0}; };
  d->SetHooksForTesting(hooks);
  ASSERT_TRUE(d->StartDownload(24, m_sim.BaseUrl("cdn") + "/pkg/app.bin", m_folder));
  ASSERT_TRUE(WaitDone(*d));
  EXPECT_EQ(d->Status(), 0);
  EXPECT_TRUE(FileIs(Final(), size));
  const auto chosen = m_events.Of(ns_KDL::NT_THREAD_BUFFER);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].a, 5);
  EXPECT_EQ(chosen[0].b, 1048576);
  EXPECT_NE(LogText().find("[INFO] multi, start retry=[0], thread=[5], buffer=[1048576]."), std::string::npos);
  // Five ranges laid out, each asked for.
  const int64_t part = (size + 4) / 5;
  std::vector<std::string> ranges;
  for (const auto& r : Gets()) ranges.push_back(r.Header("Range"));
  for (int64_t k = 0; k < 5; ++k) {
    const std::string want = "bytes=" + std::to_string(k * part) + "-" + std::to_string(std::min(size, (k + 1) * part) - 1);
    EXPECT_NE(std::find(ranges.begin(), ranges.end(), want), ranges.end()) << want;
  }
  EXPECT_EQ(std::find(ranges.begin(), ranges.end(), "bytes=0-" + std::to_string(size / 24 - 1)), ranges.end());
}

// Other traffic on the machine: each finished segment makes room for two more transfers.
TEST_F(MultiDownloaderTest, SharedLineTakesAnExtraConnectionPerFinishedSegment) {
  const int64_t size = 8 * 1024 * 1024;
  // The first answer starts late, so the other range ends while it still has 4 MiB to go.
  ASSERT_TRUE(m_sim.Start("[listener cdn]\naddress = 127.0.0.1\n" + FileBlock(size) +
                          "[fault]\nmethod = GET\nrate = 4194304\nstall = 1\nstall_after = 1\ntimes = 1\n"
                          "[fault]\nmethod = GET\nrate = 4194304\n"))
      << m_sim.Error();
  auto d = Make(Md5Of(size));
  CMultiDownloader::Hooks hooks;
  hooks.sleep = [](int) {};
  hooks.completionSleep = [](int) {};
  hooks.availableMemory = [] { return int64_t{1} << 33; };
  // The machine receives ten times what the download does.
  hooks.machineReceivedBytes = [raw = d.get()] { return raw->Downloaded() * 10; };
  d->SetHooksForTesting(hooks);
  ns_KDL::DownloadConfig config = Config(2, 2);
  config.maxConcurrency = 8;
  d->SetDownloadConfig(config);
  ASSERT_TRUE(d->StartDownload(25, m_sim.BaseUrl("cdn") + "/pkg/app.bin", m_folder));
  ASSERT_TRUE(WaitDone(*d));
  EXPECT_EQ(d->Status(), 0);
  EXPECT_TRUE(FileIs(Final(), size));
  EXPECT_NE(LogText().find("[INFO] thread_cnt=[2], flow_rate=[0.10]."), std::string::npos) << LogText();
  // The late range was split twice when the other one ended.
  EXPECT_GE(Gets().size(), 4u);
}

// A cancel while the host's addresses are probed (the server stalls) ends the task at once,
// not after the probes' time limits.
TEST_F(MultiDownloaderTest, CancelDuringTheHostProbesEndsPromptly) {
  ASSERT_TRUE(m_sim.Start("[listener cdn]\naddress = 127.0.0.1\n" + FileBlock(1024 * 1024) +
                          "[fault]\nstall = 30\n"))
      << m_sim.Error();
  auto d = Make("");
  ASSERT_TRUE(d->StartDownload(26, m_sim.BaseUrl("cdn") + "/pkg/app.bin", m_folder));
  ASSERT_TRUE(qevtest::WaitUntil([&] { return !m_sim.Requests().empty(); }, 10000));
  const auto cancelAt = std::chrono::steady_clock::now();
  d->CancelDownload();
  ASSERT_TRUE(WaitDone(*d, 20));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelAt, std::chrono::seconds(2));
  EXPECT_EQ(d->Status(), 13);
  EXPECT_EQ(m_sim.Requests().size(), 1u);
  EXPECT_FALSE(ns_KDL::HostResolver::Instance().HasHostAddresses(plat::Utf8ToWide(m_sim.BaseUrl("cdn") + "/pkg/app.bin")));
}

// A cancel during the MD5 check's waits ends the task without sitting through them.
TEST_F(MultiDownloaderTest, CancelDuringTheMd5RetriesEndsPromptly) {
  const int64_t size = 1024 * 1024;
  ASSERT_TRUE(m_sim.Start("[listener cdn]\naddress = 127.0.0.1\n" + FileBlock(size) + "[fault]\ncorrupt_at = 5000\n"))
      << m_sim.Error();
  auto d = std::make_unique<CMultiDownloader>();
  d->SetObserver(&m_events);
  d->SetMd5(Md5Of(size));
  CMultiDownloader::Hooks hooks;
  hooks.availableMemory = [] { return int64_t{1} << 33; };
  hooks.machineReceivedBytes = [] { return int64_t{0}; };
  d->SetHooksForTesting(hooks);  // real, cancellable waits
  ASSERT_TRUE(d->StartDownload(27, m_sim.BaseUrl("cdn") + "/pkg/app.bin", m_folder));
  ASSERT_TRUE(qevtest::WaitUntil([&] { return LogText().find("check md5 retry=[1/5]") != std::string::npos; }, 20000));
  const auto cancelAt = std::chrono::steady_clock::now();
  d->CancelDownload();
  ASSERT_TRUE(WaitDone(*d, 20));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelAt, std::chrono::milliseconds(900));
  EXPECT_EQ(d->Status(), 13);
  EXPECT_EQ(LogText().find("check md5 retry=[3/5]"), std::string::npos);
  EXPECT_EQ(m_events.Of(ns_KDL::NT_ATTEMPT_END).size(), 1u);
}

// Links planted at the temporary or the final name are never written through: as root that
// would put the package (or a resumed range) into any file of the machine.
TEST_F(MultiDownloaderTest, LinksAtTheTemporaryOrFinalNameAreNeverFollowed) {
  const int64_t size = 2 * 1024 * 1024;
  ASSERT_TRUE(m_sim.Start("[listener cdn]\naddress = 127.0.0.1\n" + FileBlock(size))) << m_sim.Error();
  const std::string victim = m_box.Path("/etc/victim.conf");
  // A victim that looks like a partial download of this package, trailer and all, so that a
  // resume through the link would write into it.
  std::string resumable(static_cast<size_t>(size), 'v');
  resumable += ns_KDL::CResumeTrailer::Encode({{0, size - 1}});
  struct Case {
    const char* name;
    bool atTemp;  // else at the final name
    std::string victimBytes;
  };
  const Case cases[] = {
      {"temporary name, plain victim", true, "keep me\n"},
      {"temporary name, victim with a trailer", true, resumable},
      {"final name", false, "keep me\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(Final().c_str());
    ::unlink(Temp().c_str());
    m_box.WriteFile("/etc/victim.conf", c.victimBytes);
    ASSERT_TRUE(plat::CreateFolderTree(m_folder));
    ASSERT_EQ(::symlink(victim.c_str(), (c.atTemp ? Temp() : Final()).c_str()), 0);
    auto d = Make(Md5Of(size));
    ASSERT_TRUE(d->StartDownload(22, m_sim.BaseUrl("cdn") + "/pkg/app.bin", m_folder));
    ASSERT_TRUE(WaitDone(*d));
    EXPECT_EQ(d->Status(), 0);
    EXPECT_TRUE(m_box.ReadFile("/etc/victim.conf") == c.victimBytes);
    struct stat st {};
    ASSERT_EQ(::lstat(Final().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(FileIs(Final(), size));
  }
}

// A run that ended after the last byte, once the trailer was cut, leaves a temporary file of
// exactly the package's size: with a matching MD5 it is the package, and nothing is fetched.
TEST_F(MultiDownloaderTest, AFinishedTemporaryFileIsUsedWhenItsMd5Matches) {
  const int64_t size = 3 * 1024 * 1024 + 5;
  ASSERT_TRUE(m_sim.Start("[listener cdn]\naddress = 127.0.0.1\n" + FileBlock(size))) << m_sim.Error();
  const std::string package = MakerSim::GeneratedBytes(kSeed, 0, static_cast<size_t>(size));
  struct Case {
    const char* name;
    std::string temp;  // what the earlier run left
    bool md5;
    bool fetched;
  };
  const Case cases[] = {
      {"finished, md5 expected", package, true, false},
      {"finished, no md5 to check it with", package, false, true},
      // Killed before its first trailer: the reserved zeros of a new file.
      {"all zeros, md5 expected", std::string(static_cast<size_t>(size), '\0'), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(Final().c_str());
    ASSERT_TRUE(plat::CreateFolderTree(m_folder));
    m_box.WriteFile("/downloads/app.bin.~P2S", c.temp);
    const size_t before = m_sim.Requests().size();
    Recorder events;
    auto d = Make(c.md5 ? Md5Of(size) : "");
    d->SetObserver(&events);
    ASSERT_TRUE(d->StartDownload(23, m_sim.BaseUrl("cdn") + "/pkg/app.bin", m_folder));
    ASSERT_TRUE(WaitDone(*d));
    EXPECT_EQ(d->Status(), 0);
    EXPECT_TRUE(FileIs(Final(), size));
    EXPECT_NE(access(Temp().c_str(), F_OK), 0);
    bool fetched = false;
    const auto requests = m_sim.Requests();
    for (size_t i = before; i < requests.size(); ++i) fetched = fetched || requests[i].method == "GET";
    EXPECT_EQ(fetched, c.fetched);
    EXPECT_EQ(events.Of(ns_KDL::NT_ATTEMPT_END).size(), 1u);
    EXPECT_EQ(events.Of(ns_KDL::NT_FINISHED)[0].value, 0);
  }
  // A wrong file costs one digest, not the completion's five checks and their waits.
  EXPECT_EQ(LogText().find("check md5 retry="), std::string::npos);
}

TEST_F(MultiDownloaderTest, CredentialsInTheAddressNeverReachTheLog) {
  const int64_t size = 1024 * 1024;
  ASSERT_TRUE(m_sim.Start("[listener cdn]\naddress = 127.0.0.1\n" + FileBlock(size))) << m_sim.Error();
  const std::string base = m_sim.BaseUrl("cdn");
  const std::string url = "http://qev:s3cr3t-pw@" + base.substr(7) + "/pkg/app.bin";
  auto d = Make(Md5Of(size));
  ASSERT_TRUE(d->StartDownload(24, url, m_folder));
  ASSERT_TRUE(WaitDone(*d));
  EXPECT_EQ(d->Status(), 0);
  const std::string log = LogText();
  EXPECT_NE(log.find("url=[" + base + "/pkg/app.bin]"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cr3t-pw"), std::string::npos) << log;
}

// The creation of the temporary file is logged with its result, and a failure says which.
TEST_F(MultiDownloaderTest, TheTemporaryFileCreationIsLoggedAndAFailureEndsWith9) {
  const int64_t size = 1024 * 1024;
  ASSERT_TRUE(m_sim.Start("[listener cdn]\naddress = 127.0.0.1\n" + FileBlock(size))) << m_sim.Error();
  auto good = Make(Md5Of(size));
  ASSERT_TRUE(good->StartDownload(25, m_sim.BaseUrl("cdn") + "/pkg/app.bin", m_folder));
  ASSERT_TRUE(WaitDone(*good));
  EXPECT_EQ(good->Status(), 0);
  EXPECT_NE(LogText().find("[INFO] multi, create tmp file=[" + Temp() + "], ret=[0][0]."), std::string::npos);

  // A plain file where the folder should be: nothing can be created below it.
  m_box.WriteFile("/blocked", "a file, not a folder");
  Recorder events;
  auto bad = Make(Md5Of(size));
  bad->SetObserver(&events);
  ASSERT_TRUE(bad->StartDownload(26, m_sim.BaseUrl("cdn") + "/pkg/app.bin", m_box.Path("/blocked/dl")));
  ASSERT_TRUE(WaitDone(*bad));
  EXPECT_EQ(bad->Status(), 9);
  const auto failed = events.Of(ns_KDL::NT_FILE_OP_FAILED);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].a, 1);
  EXPECT_EQ(failed[0].b, ENOTDIR);
  const std::string log = LogText();
  EXPECT_NE(log.find("/blocked/dl/app.bin.~P2S], ret=[1][20]."), std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR] multi, create null file failed!"), std::string::npos) << log;
}

TEST_F(MultiDownloaderTest, AnAddressWithoutAFileNameFailsAsAFileThatCannotBeMade) {
  ASSERT_TRUE(m_sim.Start("[listener cdn]\naddress = 127.0.0.1\n" + FileBlock(1024))) << m_sim.Error();
  for (const char* path : {"/pkg/", "/pkg/..", "/pkg/?name=app.bin"}) {
    SCOPED_TRACE(path);
    Recorder events;
    auto d = Make("");
    d->SetObserver(&events);
    ASSERT_TRUE(d->StartDownload(27, m_sim.BaseUrl("cdn") + path, m_folder));
    ASSERT_TRUE(WaitDone(*d));
    EXPECT_EQ(d->Status(), 9);
    const auto failed = events.Of(ns_KDL::NT_FILE_OP_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].a, 1);
  }
  for (const auto& r : m_sim.Requests()) EXPECT_EQ(r.Header("Range"), "");  // no segment ran
}

}  // namespace

// ---- Whole downloads as data: tests/data/engine/*.case (format in the README there) ----

namespace {

std::string CasesFolder() { return std::string(QEV_SOURCE_DIR) + "/tests/data/engine"; }

std::vector<std::string> CaseFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(CasesFolder())) {
    if (entry.path().extension() == ".case") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class MultiDownloaderCases : public MultiDownloaderTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(MultiDownloaderCases, EndsAsTheCaseExpects) {
  const enginecase::EngineCase c = enginecase::ReadEngineCase(GetParam());
  ASSERT_EQ(c.error, "") << c.name;
  ASSERT_TRUE(m_sim.Start(enginecase::SimScenario(c))) << m_sim.Error();
  const std::string md5 = enginecase::PackageMd5(c);
  const std::string url = m_sim.BaseUrl(enginecase::FirstListener(c)) + enginecase::kPackagePath;
  std::optional<enginecase::Outcome::AfterKill> afterKill;
  size_t resumedFrom = 0;
  if (c.kill.atPercent > 0) {
    // The first run is a process of its own, so that SIGKILL ends it as a crash would.
    std::vector<std::string> argv = {qevtest::BinPath("qev-fetch"), "--case", GetParam(), "--kill-at",
                                     std::to_string(c.kill.atPercent)};
    if (c.kill.inTrailer) argv.push_back("--kill-in-trailer");
    argv.push_back(url);
    argv.push_back(m_folder);
    const qevtest::RunResult killed = qevtest::RunProgram(argv, {}, 100000);
    afterKill.emplace();
    afterKill->exitCode = killed.timedOut ? -2 : killed.exitCode;
    afterKill->left = enginecase::TrailerRanges(Temp(), c.size);
    resumedFrom = m_sim.Requests().size();
  }
  auto d = Make(c.md5 ? md5 : "");
  if (c.config) d->SetDownloadConfig(Config(c.segments, c.concurrency));
  ASSERT_TRUE(d->StartDownload(17, url, m_folder));
  ASSERT_TRUE(WaitDone(*d, 120));

  enginecase::Outcome seen;
  seen.status = d->Status();
  for (const Event& e : m_events.Of(ns_KDL::NT_ATTEMPT_END)) seen.ends.push_back(e.b);
  for (const Event& e : m_events.Of(ns_KDL::NT_THREAD_BUFFER)) seen.threads.push_back(e.a);
  const std::vector<int> waits = Waits();
  seen.waits = std::vector<int32_t>(waits.begin(), waits.end());
  seen.file = enginecase::FileState(Final(), c.size, md5);
  seen.trailer = enginecase::TrailerState(Temp(), c.size);
  seen.log = LogText();
  const auto gets = Gets();
  if (!gets.empty()) seen.lastGetRanged = !gets.back().Header("Range").empty();
  if (afterKill) {
    afterKill->cachedLogged = enginecase::CachedLogged(*seen.log, c.size);
    for (const auto& get : Gets(resumedFrom)) afterKill->rangesAsked.push_back(get.Header("Range"));
    seen.kill = afterKill;
  }
  for (const std::string& difference : enginecase::Differences(c, seen)) ADD_FAILURE() << c.name << ": " << difference;
}

INSTANTIATE_TEST_SUITE_P(Data, MultiDownloaderCases, ::testing::ValuesIn(CaseFiles()), [](const auto& info) {
  std::string name = info.param.substr(info.param.rfind('/') + 1);
  name = name.substr(0, name.size() - 5);
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

}  // namespace
