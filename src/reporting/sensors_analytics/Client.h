#pragma once
// The analytics client: one instance per process that turns tracked events into records,
// queues at most 100 of them, keeps unsent ones in a staging file across runs and posts them
// in batches of at most 30 to the collectors. Track and Flush may be called from any
// thread; flushes run one at a time and no lock is held on the queue while a batch is sent.
#include <functional>
#include <string>
#include <vector>

#include "reporting/sensors_analytics/Properties.h"

namespace sensors_analytics {

// Creates the instance on the first call whose distinct id is 1 to 255 bytes; the super
// properties start as "$lib" = "cpp", "$lib_version" = "0.8". Once it exists, later calls
// return true and change nothing.
bool Init(const std::vector<std::string>& collectorUrls, const std::string& stagingPath,
          const std::string& distinctId);

// Copies every property into the super properties, replacing equal keys.
void AddSuperProperties(const PropertiesNode& properties);

// Checks the event, builds its record and queues it (dropping the oldest past 100). False
// when there is no instance or the event was refused.
bool Track(const std::string& eventName, const PropertiesNode& properties = PropertiesNode());

// Sends the 30 oldest queued records as one batch (after loading the staging file). True
// when they were accepted or nothing was queued; on failure the batch goes back in front of
// the queue as far as there is room. False without an instance.
bool Flush();

// Writes every queued record (and what the staging file still held) to the staging file,
// one per line, and destroys the instance. Waits for a batch in flight first.
void Shutdown();

// Reads the staging file into the queue, once per instance; later calls do nothing.
void LoadStagingFile();
// True when nothing is queued, or there is no instance.
bool IsQueueEmpty();
// Debug lines ("add record:", "flush record : ") on standard output; off at Init.
void SetDebugMode(bool on);

// Tests only: drops the instance without touching the staging file, and replaces the
// transfer of a batch body (empty: the real collectors).
void ResetForTesting();
using BodyTransport = std::function<bool(const std::string& body)>;
void SetTransportForTesting(BodyTransport transport);

}  // namespace sensors_analytics
