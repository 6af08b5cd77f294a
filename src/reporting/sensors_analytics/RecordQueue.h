#pragma once
// The analytics client's records between tracking and sending: at most 100 serialised
// records, oldest first, and the staging file that carries unsent ones from one run to the
// next (one record per line). The lock is re-entrant because shutdown holds it around the
// staging work, which takes it again.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace sensors_analytics {

class RecordQueue {
 public:
  static constexpr size_t kCapacity = 100;
  // Longer staging lines are skipped unread, so a damaged file cannot fill the memory.
  static constexpr size_t kMaxStagingLine = 1u << 20;

  explicit RecordQueue(std::string stagingPath, size_t capacity = kCapacity);
  RecordQueue(const RecordQueue&) = delete;
  RecordQueue& operator=(const RecordQueue&) = delete;

  // Appends a record; past the capacity the oldest one is dropped.
  void Add(const std::string& record);
  // Up to count of the oldest records, taken out of the queue, oldest first.
  std::vector<std::string> Take(size_t count);
  // Puts a batch that could not be sent back in front, as far as there is room: its newest
  // records are kept. Nothing when the queue is full.
  void PutBack(const std::vector<std::string>& batch);

  // Only the first call after construction reads the file: the newest record lines that
  // fit go in front of the queue, in file order, and the file is emptied (also when
  // nothing fitted). A line counts when it starts with '{' and ends with '}'.
  void LoadStagingFile();
  // Loads the staging file, then adds every queued record to what the file holds (another
  // run of the product may have staged its own since), keeps the newest that fit the
  // capacity and replaces the file with them, one per line. Other runs are kept out by a
  // lock file beside it ("<staging>.lock"); the new file is written under a unique name and
  // renamed over the old one. False (with a line on standard error) when it cannot be written.
  bool SaveToStagingFile();

  size_t Size() const;
  bool Empty() const { return Size() == 0; }
  std::vector<std::string> Snapshot() const;

  void SetDebug(bool on);
  bool Debug() const;
  const std::string& StagingPath() const { return m_stagingPath; }

 private:
  const std::string m_stagingPath;
  const size_t m_capacity;
  void LoadStagingFileLocked();  // with m_lock and the staging lock held

  mutable std::recursive_mutex m_lock;  // guards everything below
  std::deque<std::string> m_records;
  bool m_stagingPending = true;
  bool m_debug = false;
};

}  // namespace sensors_analytics
