/*
 * Runs one shared analytics client. Init creates an Instance holding the distinct id, super
 * properties, a record queue backed by a staging file and a sender. Track adds a built record to
 * the queue, and Flush sends up to 30 records as one batch, putting them back on failure. Every
 * entry point copies the shared pointer under g_lock and works on that copy, while Shutdown
 * detaches the instance and saves the queue once a flush in flight ends.
 */
#include "reporting/sensors_analytics/Client.h"

#include <memory>
#include <mutex>

#include "reporting/sensors_analytics/BatchEncoder.h"
#include "reporting/sensors_analytics/Diagnostics.h"
#include "reporting/sensors_analytics/Record.h"
#include "reporting/sensors_analytics/RecordQueue.h"
#include "reporting/sensors_analytics/Sender.h"

namespace sensors_analytics {
namespace {

constexpr size_t kMaxDistinctIdBytes = 255;
constexpr size_t kBatchSize = 30;

struct Instance {
  Instance(const std::vector<std::string>& urls, const std::string& stagingPath, std::string id)
      : distinctId(std::move(id)), queue(stagingPath), sender(urls) {}

  const std::string distinctId;
  std::mutex superLock;  // guards superProperties
  PropertiesNode superProperties;
  RecordQueue queue;
  std::mutex flushLock;  // one batch in flight; always taken before the queue's lock
  const Sender sender;
  const std::string cookie;  // no caller sets one
};

// Guards the pointer and the transport. Callers keep their own reference for the length of
// a call, so Shutdown on one thread never frees an instance another thread is using.
std::mutex g_lock;
std::shared_ptr<Instance> g_instance;
BodyTransport g_transport;

std::shared_ptr<Instance> Current() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_instance;
}

bool SendBody(const Instance& instance, const std::string& body) {
  BodyTransport transport;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    transport = g_transport;
  }
  // The transport is copied under g_lock and called after the lock is released, so a slow send
  // never blocks the other entry points; a test transport, when set, replaces the sender.
  return transport ? transport(body) : instance.sender.Send(body, instance.cookie);
}

}  // namespace

bool Init(const std::vector<std::string>& collectorUrls, const std::string& stagingPath,
          const std::string& distinctId) {
  std::lock_guard<std::mutex> lock(g_lock);
  // A second Init keeps the first instance and returns true, ignoring its new arguments.
  if (g_instance) return true;
  if (distinctId.empty()) {
    Warn("The Distinct ID is empty.");
    return false;
  }
  // The limit counts bytes: 255 passes, 256 fails.
  if (distinctId.size() > kMaxDistinctIdBytes) {
    Warn("The Distinct ID is too long, max length is 255.");
    return false;
  }
  auto instance = std::make_shared<Instance>(collectorUrls, stagingPath, distinctId);
  instance->superProperties.Clear();
  instance->superProperties.SetString("$lib", "cpp");
  instance->superProperties.SetString("$lib_version", "0.8");
  g_instance = std::move(instance);
  return true;
}

void AddSuperProperties(const PropertiesNode& properties) {
  const auto instance = Current();
  if (!instance) return;
  std::lock_guard<std::mutex> lock(instance->superLock);
  instance->superProperties.Merge(properties);
}

bool Track(const std::string& eventName, const PropertiesNode& properties) {
  const auto instance = Current();
  if (!instance) return false;
  PropertiesNode supers;
  {
    std::lock_guard<std::mutex> lock(instance->superLock);
    // A copy, so BuildRecord runs without holding the super lock.
    supers = instance->superProperties;
  }
  std::string record;
  if (!BuildRecord(instance->distinctId, eventName, supers, properties, NowMilliseconds(), record)) return false;
  instance->queue.Add(record);
  return true;
}

bool Flush() {
  const auto instance = Current();
  if (!instance) return false;
  // Staged records are loaded before the flush lock is taken, so loading never waits on a send.
  instance->queue.LoadStagingFile();
  std::lock_guard<std::mutex> flushLock(instance->flushLock);
  const std::vector<std::string> batch = instance->queue.Take(kBatchSize);
  // An empty queue counts as success; each call sends at most one batch of 30, so a longer queue
  // needs more calls.
  if (batch.empty()) return true;
  const std::string text = BatchText(batch);
  if (instance->queue.Debug()) DebugLine("flush record : " + text);
  std::string body;
  const bool sent = EncodeBatchBody(text, body) && SendBody(*instance, body);
  // The whole batch goes back to the queue when encoding or sending fails.
  if (!sent) instance->queue.PutBack(batch);
  return sent;
}

void Shutdown() {
  std::shared_ptr<Instance> instance;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    // Once the pointer is moved out, new calls find no instance, while calls already holding a
    // copy finish on it.
    instance = std::move(g_instance);
    g_instance.reset();
  }
  if (!instance) return;
  // A batch in flight comes back to the queue (or is gone) before the queue is written.
  std::lock_guard<std::mutex> flushLock(instance->flushLock);
  instance->queue.SaveToStagingFile();
}

void LoadStagingFile() {
  if (const auto instance = Current()) instance->queue.LoadStagingFile();
}

bool IsQueueEmpty() {
  const auto instance = Current();
  // With no instance the queue counts as empty.
  return !instance || instance->queue.Empty();
}

void SetDebugMode(bool on) {
  if (const auto instance = Current()) instance->queue.SetDebug(on);
}

void ResetForTesting() {
  std::lock_guard<std::mutex> lock(g_lock);
  // The queue is dropped without being saved to the staging file.
  g_instance.reset();
  g_transport = nullptr;
}

void SetTransportForTesting(BodyTransport transport) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_transport = std::move(transport);
}

}  // namespace sensors_analytics
