/*
 * Keeps one record of the run for the whole process, in four groups that each have their own lock.
 * Text fields, step notes, page events and the platform host share the fields lock. CDN address
 * and URL counts have the counts lock, bound-product tasks keyed by product id have the bound
 * lock, and the crash record has its own. Setters write under one lock and getters return copies,
 * so no caller holds a lock after a call returns.
 */
#include "reporting/TrackRecord.h"

#include <algorithm>

#include "platform/TextConv.h"

namespace {
// The maker's platform host until the product configuration names its own.
constexpr const wchar_t* kDefaultPlatformHost = L"http://platform.corvane.com/";
constexpr size_t kMaxPageEvents = 100;
constexpr size_t kMaxPageEventLength = 256;
constexpr size_t kJoinLimit = 2000;

// Made while the program starts, so the start time is the run's and not that of the first
// setter call.
[[maybe_unused]] TrackRecord& g_madeAtStartUp = TrackRecord::Instance();
}  // namespace

// The start time is read once here, and nothing later changes it, not even ResetForTesting.
TrackRecord::TrackRecord() : m_platformHost(kDefaultPlatformHost), m_startTime(std::time(nullptr)) {}

std::string CrashAddressText(uint64_t address) {
  // "%08llX" pads to at least eight upper-case hex digits and widens as needed: 0x1234 gives
  // "0x00001234", 0x7FF612345678 gives "0x7FF612345678".
  return plat::Format("0x%08llX", static_cast<unsigned long long>(address));
}

TrackRecord& TrackRecord::Instance() {
  // A function-local static, so concurrent first calls still construct one instance; the
  // anonymous-namespace reference forces that construction at start-up.
  static TrackRecord record;
  return record;
}

void TrackRecord::SetText(const std::string& key, const std::wstring& text) {
  // The conversion runs before the lock is taken, so the lock covers only the store; a repeated
  // key overwrites the old value.
  std::string value = plat::WideToAnsi(text);
  std::lock_guard<std::mutex> g(m_fieldsLock);
  m_fields[key] = std::move(value);
}

void TrackRecord::SetInt(const std::string& key, int value) {
  std::lock_guard<std::mutex> g(m_fieldsLock);
  m_fields[key] = std::to_string(value);
}

void TrackRecord::SetInt64(const std::string& key, int64_t value) {
  std::lock_guard<std::mutex> g(m_fieldsLock);
  m_fields[key] = std::to_string(value);
}

std::optional<std::string> TrackRecord::Get(const std::string& key) const {
  std::lock_guard<std::mutex> g(m_fieldsLock);
  auto it = m_fields.find(key);
  if (it == m_fields.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> TrackRecord::Fields() const {
  std::lock_guard<std::mutex> g(m_fieldsLock);
  return m_fields;
}

void TrackRecord::CountCdnAddress(const std::string& address) {
  std::lock_guard<std::mutex> g(m_countsLock);
  ++m_cdnAddresses[address];
}

void TrackRecord::CountCdnUrl(const std::string& url) {
  std::lock_guard<std::mutex> g(m_countsLock);
  ++m_cdnUrls[url];
}

std::map<std::string, int> TrackRecord::CdnAddresses() const {
  std::lock_guard<std::mutex> g(m_countsLock);
  return m_cdnAddresses;
}

std::map<std::string, int> TrackRecord::CdnUrls() const {
  std::lock_guard<std::mutex> g(m_countsLock);
  return m_cdnUrls;
}

// operator[] default-constructs a zeroed BoundTask for a new id; every caller takes m_boundLock
// before calling this.
BoundTask& TrackRecord::Bound(int productId) { return m_bound[productId]; }

void TrackRecord::SetBoundForce(int productId, int force) {
  std::lock_guard<std::mutex> g(m_boundLock);
  Bound(productId).forceInstall = force;
}

void TrackRecord::SetBoundDownTimes(int productId, int64_t start, int64_t end) {
  std::lock_guard<std::mutex> g(m_boundLock);
  BoundTask& t = Bound(productId);
  t.downStart = start;
  t.downEnd = end;
}

void TrackRecord::SetBoundDownFail(int productId, int code) {
  std::lock_guard<std::mutex> g(m_boundLock);
  Bound(productId).downFailCode = code;
}

void TrackRecord::SetBoundInstallTimes(int productId, int64_t start, int64_t end) {
  std::lock_guard<std::mutex> g(m_boundLock);
  BoundTask& t = Bound(productId);
  t.installStart = start;
  t.installEnd = end;
}

void TrackRecord::SetBoundInstallFail(int productId, int code) {
  std::lock_guard<std::mutex> g(m_boundLock);
  Bound(productId).installFailCode = code;
}

void TrackRecord::SetBoundMd5List(int productId, const std::string& md5List) {
  std::lock_guard<std::mutex> g(m_boundLock);
  Bound(productId).md5List = md5List;
}

std::map<int, BoundTask> TrackRecord::BoundTasks() const {
  std::lock_guard<std::mutex> g(m_boundLock);
  return m_bound;
}

void TrackRecord::AddStepNote(const std::string& key, const std::string& value, bool quoted) {
  // Key and value are pasted in as given, and notes are compared as whole texts, so the same key
  // with a different value yields a second note.
  const std::string note = quoted ? "{\"" + key + "\":\"" + value + "\"}" : "{\"" + key + "\":" + value + "}";
  std::lock_guard<std::mutex> g(m_fieldsLock);
  if (std::find(m_stepNotes.begin(), m_stepNotes.end(), note) == m_stepNotes.end()) m_stepNotes.push_back(note);
}

void TrackRecord::AddPageEvent(const std::string& text) {
  if (text.size() > kMaxPageEventLength) return;
  // The first member's name and colon take the first 7 characters, as in {"key":
  static const std::string kEvent = ",\"event\"";
  static const std::string kTime = "\",\"time\":\"";
  static const std::string kData = "\",\"data\":\"";
  if (text.size() < 8) return;
  const size_t ev = text.find(kEvent);
  const size_t tm = text.find(kTime);
  const size_t da = text.find(kData);
  if (ev == std::string::npos || tm == std::string::npos || da == std::string::npos) return;
  // Each marker must start after the one before it, which keeps every substr length below from
  // going negative; only the first occurrence of each marker is used.
  if (ev < 7 || tm < ev + kEvent.size() || da < tm + kTime.size()) return;
  const std::string id = text.substr(7, ev - 7);  // "ID"
  const std::string name = text.substr(ev + kEvent.size(), tm - ev - kEvent.size());  // :"NAME
  const std::string time = text.substr(tm + kTime.size(), da - tm - kTime.size());
  const std::string data = text.substr(da + kData.size());  // DATA"}
  // Example: {"key":"7","event":"show","time":"5","data":"x"} gives id "7" with its quotes, name
  // :"show, time 5 and data x"}, stored as {"7":"show,5,x"}.
  const std::string stored = "{" + id + name + "," + time + "," + data;
  std::lock_guard<std::mutex> g(m_fieldsLock);
  // The cap is checked under the lock, so concurrent adders can never push the list past 100
  // entries; later events are dropped, not rotated in.
  if (m_pageEvents.size() >= kMaxPageEvents) return;
  m_pageEvents.push_back(stored);
}

std::vector<std::string> TrackRecord::StepNotes() const {
  std::lock_guard<std::mutex> g(m_fieldsLock);
  return m_stepNotes;
}

std::vector<std::string> TrackRecord::PageEvents() const {
  std::lock_guard<std::mutex> g(m_fieldsLock);
  return m_pageEvents;
}

void TrackRecord::SetCrashRecord(const CrashRecord& record) {
  std::lock_guard<std::mutex> g(m_crashLock);
  m_crash = record;
}

CrashRecord TrackRecord::Crash() const {
  std::lock_guard<std::mutex> g(m_crashLock);
  return m_crash;
}

void TrackRecord::SetPlatformHost(const std::wstring& host) {
  std::wstring withSlash = host;
  if (!withSlash.empty() && withSlash.back() != L'/') withSlash += L'/';
  std::lock_guard<std::mutex> g(m_fieldsLock);
  m_platformHost = std::move(withSlash);
}

void TrackRecord::EnableReport() {
  // The field is written before the flag is raised.
  SetInt("isjoinexp", 1);
  reportEnabled = true;
}

std::wstring TrackRecord::PlatformHost() const {
  std::lock_guard<std::mutex> g(m_fieldsLock);
  return m_platformHost;
}

std::string TrackRecord::JoinLimited(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    // The size is checked before each append, so the item that crosses 2000 stays: items of 1500,
    // 800 and 10 characters give 1500, then 2301, and the third is skipped.
    if (out.size() > kJoinLimit) break;
    if (!out.empty()) out += ",";
    out += item;
  }
  return out;
}

void TrackRecord::ResetForTesting() {
  {
    std::lock_guard<std::mutex> g(m_fieldsLock);
    m_fields.clear();
    m_stepNotes.clear();
    m_pageEvents.clear();
    m_platformHost = kDefaultPlatformHost;
  }
  {
    std::lock_guard<std::mutex> g(m_countsLock);
    m_cdnAddresses.clear();
    m_cdnUrls.clear();
  }
  {
    std::lock_guard<std::mutex> g(m_boundLock);
    m_bound.clear();
  }
  // SetCrashRecord takes the crash lock itself.
  SetCrashRecord(CrashRecord{});
  reportEnabled = false;
  forkMode = false;
  firstInstall = true;
}
