/*
 * Collects analytics events in a process-wide reporter and sends them through the
 * sensors_analytics client from one background thread. Report methods build a property set and
 * call Queue, which appends it under m_lock and starts the thread on first use; Run swaps the
 * pending list out and tracks, stages and flushes each event with the lock released. Events wait
 * in the list until InitSensors succeeds. StopThread marks the exit with a deadline that limits
 * later flushes, and Shutdown then tracks whatever never reached the thread before closing the
 * client.
 */
#include "reporting/AnalyticsReporter.h"

#include <curl/curl.h>

#include <ctime>

#include "platform/crash/CrashHandler.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/TextConv.h"
#include "platform/TimeZone.h"
#include "reporting/sensors_analytics/Client.h"
#include "shell/simpleLog.h"
#include "system/SystemInfo.h"

namespace {

using sensors_analytics::PropertiesNode;

// One flush tries both collectors for up to 3 s each; after a close request a flush starts
// only while that still fits before the deadline.
constexpr auto kFlushBudget = std::chrono::milliseconds(6500);

}  // namespace

std::string TransferErrorText(int code) {
  // 0 gives empty text; codes 1 to 92 take libcurl's description, any other code gives "Unknown
  // error".
  if (code == 0) return std::string();
  if (code >= 1 && code <= 92) return curl_easy_strerror(static_cast<CURLcode>(code));
  return "Unknown error";
}

PropertiesNode OsSuperProperties() {
  PropertiesNode p;
  p.SetString("ostype", "windows");
  // A 64-bit x86 machine is 64; an Arm64 one reports 32, as the maker's figures expect.
  p.SetNumber("osbit", static_cast<int32_t>(sizeof(void*) == 8 && !IsArm64() ? 64 : 32));

  const std::string release = plat::WideToUtf8(GetWindowsVersionText());
  const size_t firstDot = release.find('.');
  // Keeps the text up to the second dot: "10.0.19045" gives "10.0"; with one dot or none the npos
  // length keeps the whole text, and empty text gives "0.0".
  const size_t secondDot = firstDot == std::string::npos ? firstDot : release.find('.', firstDot + 1);
  p.SetString("os_version", release.empty() ? "0.0" : release.substr(0, secondDot));

  const std::wstring muiKey = L"Control Panel\\Desktop\\MuiCached";
  plat::Registry::CreateKey(plat::Hive::CurrentUser, plat::RegView::Default, muiKey);
  std::wstring lang = plat::Registry::ReadString(plat::Hive::CurrentUser, plat::RegView::Default, muiKey,
                                                 L"MachinePreferredUILanguages")
                          .value_or(std::wstring());
  lang = lang.substr(0, 32);  // 64 bytes of the value's first entry
  // The value can hold several NUL-separated entries; only the first is kept.
  lang = lang.substr(0, lang.find(L'\0'));
  // Keeps only the language part: "zh-CN" becomes "zh".
  lang = lang.substr(0, lang.find(L'-'));
  p.SetString("oslang", plat::WideToAnsi(lang));

  // The zone's standard offset, as the time-zone bias is: summer time never shifts it.
  const long offset = plat::StandardUtcOffsetSeconds(std::time(nullptr));
  // For example -12600 s gives -3 and 19800 s gives 5.
  p.SetNumber("oszone", static_cast<int32_t>(offset / 3600));  // truncated toward zero
  return p;
}

AnalyticsReporter& AnalyticsReporter::Instance() {
  // Built on the first call; its destructor runs Shutdown when static objects are destroyed.
  static AnalyticsReporter reporter;
  return reporter;
}

AnalyticsReporter::~AnalyticsReporter() { Shutdown(); }

bool AnalyticsReporter::IsInitialised() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_initialised;
}

void AnalyticsReporter::InitSensors(const std::vector<std::string>& collectorUrls, const std::string& distinctId,
                                    const std::string& tid, bool privacyPostponed) {
  // Only a successful Init sets m_initialised, so after a failed Init a later call tries again.
  if (IsInitialised()) return;
  const bool ok = sensors_analytics::Init(collectorUrls, plat::UserTempFolder() + "qev_sensors", distinctId);
  Log(3, "[INFO] sensors init tid=[%s], did=[%s], privacyPostpone=[%d], result=[%d].", tid.c_str(),
      distinctId.c_str(), privacyPostponed ? 1 : 0, ok ? 1 : 0);
  sensors_analytics::SetDebugMode(false);
  PropertiesNode tidNode;
  tidNode.SetString("tid", tid);
  // The super properties are added even when Init failed.
  sensors_analytics::AddSuperProperties(tidNode);
  sensors_analytics::AddSuperProperties(OsSuperProperties());
  std::lock_guard<std::mutex> guard(m_lock);
  m_initialised = ok;
  // Events queued before init stay in m_pending while the thread waits; waking it lets them go out
  // now.
  if (m_thread.joinable()) {
    m_signalled = true;
    m_wake.notify_all();
  }
}

void AnalyticsReporter::SetSuperProperty(const std::string& key, const std::string& value) {
  PropertiesNode p;
  p.SetString(key, value);
  sensors_analytics::AddSuperProperties(p);
}

void AnalyticsReporter::SetSuperProperty(const std::string& key, int64_t value) {
  PropertiesNode p;
  p.SetNumber(key, value);
  sensors_analytics::AddSuperProperties(p);
}

void AnalyticsReporter::SetProductProperties(int pid, const std::string& pver, const std::string& psource,
                                             const std::string& pbrand, const std::string& plang,
                                             const std::string& pname) {
  PropertiesNode p;
  p.SetNumber("pid", static_cast<int32_t>(pid));
  p.SetString("pver", pver);
  p.SetString("psource", psource);
  p.SetString("pbrand", pbrand);
  p.SetString("plang", plang);
  p.SetString("pname", pname);
  sensors_analytics::AddSuperProperties(p);
}

void AnalyticsReporter::Queue(std::string name, PropertiesNode properties) {
  std::lock_guard<std::mutex> guard(m_lock);
  // The tap sees each event, under the lock, before it is stored.
  if (m_tap) m_tap(name, properties.ToJson());
  m_pending.emplace_back(std::move(name), std::move(properties));
  // After a close request no new thread starts; Shutdown stages what is left.
  if (!m_thread.joinable() && !m_exitRequested) {
    // m_running is set before the thread exists, so StopThread waits for it even if Run has not
    // begun.
    m_running = true;
    m_thread = std::thread([this] {
      crash::PrepareThreadStack();
      Run();
    });
  }
  // m_signalled stays set until Run consumes it, so a notify sent before Run waits is not lost.
  m_signalled = true;
  m_wake.notify_all();
}

void AnalyticsReporter::Run() {
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    m_wake.wait(lock, [this] { return m_signalled; });
    m_signalled = false;
    // Without init the pending events are left in place, not dropped; only an exit request ends
    // the loop here.
    if (!m_initialised) {
      if (m_exitRequested) break;
      continue;
    }
    std::vector<std::pair<std::string, PropertiesNode>> events;
    events.swap(m_pending);
    // Tracking and flushing run unlocked, so Queue can keep appending meanwhile.
    lock.unlock();
    for (const auto& [name, properties] : events) {
      Log(3, "[INFO] sensors, event=[%s].", name.c_str());
      sensors_analytics::Track(name, properties);
      sensors_analytics::LoadStagingFile();
      bool mayFlush = true;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        // Before a close request every event may flush; after it, only while the budget still
        // fits: with a 10 s deadline set at t, a flush may start at t + 3.4 s but not at t + 3.6
        // s.
        mayFlush = !m_exitRequested || std::chrono::steady_clock::now() + kFlushBudget <= m_deadline;
      }
      // Flushes only when the client's queue holds something; a failure is logged and the event is
      // not retried here.
      if (mayFlush && !sensors_analytics::IsQueueEmpty() && !sensors_analytics::Flush()) {
        Log(1, "[ERROR] sensors flush failed! event=[%s]", name.c_str());
      }
    }
    lock.lock();
    // Events queued while unlocked keep the loop going; Queue also set m_signalled, so the next
    // wait returns at once.
    if (m_exitRequested && m_pending.empty()) break;
  }
  // Cleared under the lock, then m_ended wakes StopThread.
  m_running = false;
  Log(3, "[INFO] sensors, exit thread.");
  m_ended.notify_all();
}

void AnalyticsReporter::StopThread(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  // Only the first request sets the deadline; later calls, such as Shutdown after RequestExit,
  // keep it.
  if (!m_exitRequested) {
    m_exitRequested = true;
    m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  }
  m_signalled = true;
  m_wake.notify_all();
  // Waits until Run clears m_running or the deadline passes, whichever comes first.
  m_ended.wait_until(lock, m_deadline, [this] { return !m_running; });
  lock.unlock();
  // Past the deadline the thread is at most in one flush, bounded by the collectors' limits.
  if (m_thread.joinable()) m_thread.join();
}

void AnalyticsReporter::RequestExit(int timeoutMs) { StopThread(timeoutMs); }

void AnalyticsReporter::Shutdown() {
  // When RequestExit ran first, its deadline still applies.
  StopThread(10000);
  std::vector<std::pair<std::string, PropertiesNode>> left;
  bool initialised = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    left.swap(m_pending);
    initialised = m_initialised;
    // Clearing m_initialised makes a second Shutdown, such as the destructor's, return early.
    m_initialised = false;
  }
  // Without a successful init the leftover events are dropped and the client is not shut down.
  if (!initialised) return;
  // Events that never reached the thread still reach the staging file.
  for (const auto& [name, properties] : left) sensors_analytics::Track(name, properties);
  sensors_analytics::Shutdown();
}

void AnalyticsReporter::ResetForTesting() {
  // The thread is joined first, and with m_exitRequested cleared a later Queue starts a fresh one,
  // since m_thread is no longer joinable.
  StopThread(10000);
  std::lock_guard<std::mutex> guard(m_lock);
  m_pending.clear();
  m_initialised = false;
  m_exitRequested = false;
  m_running = false;
  m_signalled = false;
  m_tap = nullptr;
  sensors_analytics::ResetForTesting();
}

void AnalyticsReporter::SetTapForTesting(EventTap tap) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_tap = std::move(tap);
}

// ---- The event catalogue ----

void AnalyticsReporter::ReportEvent(const std::string& name, const std::string& key, const std::string& value) {
  PropertiesNode p;
  // An empty key sends the event with no properties.
  if (!key.empty()) p.SetString(key, value);
  Queue(name, std::move(p));
}

void AnalyticsReporter::ReportPop(const std::string& popName) {
  PropertiesNode p;
  p.SetString("pop_name", popName);
  Queue("downloader_pop", std::move(p));
}

void AnalyticsReporter::ReportClick(const std::string& popName, const std::string& button, int progressRate) {
  PropertiesNode p;
  p.SetString("pop_name", popName);
  if (!button.empty()) p.SetString("button", button);
  // progress_rate is only set within 1 to 65535.
  if (progressRate >= 1 && progressRate <= 65535) p.SetNumber("progress_rate", static_cast<int32_t>(progressRate));
  Queue("downloader_click", std::move(p));
}

void AnalyticsReporter::ReportCoverClick(const std::string& coverVersion, const std::string& button) {
  PropertiesNode p;
  p.SetString("pop_name", "downloader_cover");
  p.SetString("cover_version", coverVersion);
  p.SetString("button", button);
  Queue("downloader_click", std::move(p));
}

void AnalyticsReporter::ReportConfig(const ConfigReport& c) {
  PropertiesNode p;
  p.SetString("name", c.name);
  p.SetString("exe_name", c.exeName);
  p.SetNumber("pkg_size", c.pkgSize);
  p.SetString("pkg_url", c.pkgUrl);
  p.SetString("pkg_md5", c.pkgMd5);
  p.SetString("x64_pkg_url", c.x64PkgUrl);
  p.SetString("x64_pkg_md5", c.x64PkgMd5);
  p.SetString("arm64_pkg_url", c.arm64PkgUrl);
  p.SetString("arm64_pkg_md5", c.arm64PkgMd5);
  p.SetNumber("error_code", static_cast<int32_t>(c.errorCode));
  // An errorCode of 0 gives an empty error_msg.
  p.SetString("error_msg", TransferErrorText(c.errorCode));
  Queue("downloader_config", std::move(p));
}

void AnalyticsReporter::ReportDns(const std::string& domain, const std::string& ip) {
  PropertiesNode p;
  p.SetString("domain", domain);
  p.SetString("ip", ip);
  Queue("downloader_dns", std::move(p));
}

void AnalyticsReporter::ReportDownload(const DownloadReport& d) {
  PropertiesNode p;
  p.SetString("type", d.type);
  p.SetString("state", d.state);
  p.SetString("domain", d.domain);
  // Numeric fields are narrowed to int32_t before they are sent.
  p.SetNumber("resumedown", static_cast<int32_t>(d.resumedown));
  p.SetNumber("times", static_cast<int32_t>(d.times));
  p.SetNumber("speed", static_cast<int32_t>(d.speed));
  p.SetNumber("duration", static_cast<int32_t>(d.duration));
  p.SetNumber("error_code", static_cast<int32_t>(d.errorCode));
  p.SetString("error_msg", d.errorMsg);
  p.SetNumber("thread", static_cast<int32_t>(d.thread));
  p.SetNumber("buffer", static_cast<int32_t>(d.buffer));
  p.SetString("is_timeout", d.isTimeout);
  p.SetString("package_tier", d.packageTier);
  p.SetString("strategy_version", d.strategyVersion);
  p.SetString("network_tier", d.networkTier);
  p.SetNumber("chunk_cnt", static_cast<int32_t>(d.chunkCnt));
  p.SetString("chunk_size", d.chunkSize);
  p.SetNumber("concurrency_cnt", static_cast<int32_t>(d.concurrencyCnt));
  p.SetNumber("preheat_file_size", static_cast<int32_t>(d.preheatFileSize));
  Queue("downloader_download", std::move(p));
}

void AnalyticsReporter::ReportInstall(const std::string& type, const std::string& state, int times, int speed,
                                      int duration, int errorCode, const std::string& errorMsg, bool isFirstInstall) {
  PropertiesNode p;
  p.SetString("type", type);
  p.SetString("state", state);
  p.SetNumber("times", static_cast<int32_t>(times));
  p.SetNumber("speed", static_cast<int32_t>(speed));
  p.SetNumber("duration", static_cast<int32_t>(duration));
  p.SetNumber("error_code", static_cast<int32_t>(errorCode));
  p.SetString("error_msg", errorMsg);
  // Sent as 1 or 0.
  p.SetNumber("is_first_install", static_cast<int32_t>(isFirstInstall ? 1 : 0));
  Queue("downloader_install", std::move(p));
}

void AnalyticsReporter::ReportCrash(const std::string& crashAddr, const std::string& crashOffset,
                                    const std::string& crashFileName, const std::string& crashSection,
                                    int errorCode) {
  PropertiesNode p;
  p.SetString("crashaddr", crashAddr);
  p.SetString("crashoffset", crashOffset);
  p.SetString("crashfilename", crashFileName);
  p.SetString("crashsection", crashSection);
  p.SetNumber("error_code", static_cast<int32_t>(errorCode));
  // error_msg is always empty for crash events.
  p.SetString("error_msg", "");
  Queue("downloader_crash", std::move(p));
}

void AnalyticsReporter::ReportStartProduct(int errorCode, const std::string& errorMsg) {
  PropertiesNode p;
  p.SetNumber("error_code", static_cast<int32_t>(errorCode));
  p.SetString("error_msg", errorMsg);
  Queue("start_product", std::move(p));
}

void AnalyticsReporter::ReportRedeemFailed(const std::string& page, int error) {
  PropertiesNode p;
  p.SetString("page", page);
  p.SetNumber("error", static_cast<int32_t>(error));
  Queue("redeem_failed", std::move(p));
}
