#pragma once
// Hashes the package's finished prefix while the rest still downloads, so that the MD5 the
// completion needs costs only the bytes that arrived last. The prefix is what the downloader
// reports as saved from byte 0 on with nothing missing below it; a transfer that starts below
// what was hashed (a whole-file fallback) makes the hash start over.
//
// Threads: one of its own, joined by Finish, Stop and the destructor. Offer and Restart may
// be called from any thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "engine/Md5.h"
#include "platform/UniqueFd.h"

namespace ns_KDL {

class CPrefixHasher {
 public:
  CPrefixHasher() = default;
  ~CPrefixHasher() { Stop(); }
  CPrefixHasher(const CPrefixHasher&) = delete;
  CPrefixHasher& operator=(const CPrefixHasher&) = delete;

  // Reads through fd (the writer's file, not its name) from now on. False when the thread
  // cannot start; the completion then hashes the file as before.
  bool Start(plat::UniqueFd fd);
  // Bytes [0, upTo) are final.
  void Offer(int64_t upTo);
  // Bytes below offset may change again.
  void Restart(int64_t offset);
  int64_t Hashed() const { return m_hashed.load(); }

  // Stops the thread, hashes what is left of [0, total) and returns the lower-case digest;
  // "" when a read failed or the file at path is no longer the file that was read.
  std::string Finish(const std::string& path, int64_t total);
  void Stop();

 private:
  void Run();
  // Hashes [m_hashed, upTo) in chunks; false on a read error or a stop.
  bool HashUpTo(int64_t upTo, bool stoppable);

  plat::UniqueFd m_fd;
  std::thread m_thread;
  std::mutex m_lock;
  std::condition_variable m_cv;
  int64_t m_offered = 0;        // guarded by m_lock
  bool m_restart = false;       // guarded by m_lock
  bool m_stop = false;          // guarded by m_lock
  std::atomic<bool> m_stopping{false};
  std::atomic<int64_t> m_hashed{0};
  bool m_failed = false;        // the thread's, read after the join
  Md5Context m_ctx{};           // the thread's until it is joined
};

}  // namespace ns_KDL
