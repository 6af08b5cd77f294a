#pragma once
// One byte range of a package, fetched over HTTP(S) with its own libcurl easy handle on its
// own thread. Arriving bytes are buffered and handed to the owner's IFileWriter at the
// range's file offsets; the segment never stores a byte past its (current) range end. It
// ends as succeeded, failed or cancelled, and the downloader's poll loop takes it from there.
//
// Threads: the segment thread alone runs the transfer, the buffer and the callbacks. The
// downloader reads the counters and the state from its own thread at any time (they are
// atomics), may lower the range end while the transfer runs (SetEnd, LowerReceived), and
// cancels with Cancel. Everything the thread learns at the end of the transfer (response
// status, effective URL, result) is complete once Finished() is true.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/CurlHandles.h"
#include "engine/IFileWriter.h"
#include "engine/RangeAnswer.h"
#include "engine/WakeSignal.h"
#include "platform/PageBuffer.h"

namespace ns_KDL {

class Segment {
 public:
  enum State : int32_t {
    STATE_CREATED = -1,
    STATE_RUNNING = 1,
    STATE_PAUSED = 2,
    STATE_CANCELLED = 3,
    STATE_SUCCEEDED = 4,
    STATE_FAILED = 5,
  };

  static constexpr int32_t kDefaultBufferSize = 5242880;
  static constexpr long kDefaultConnectTimeout = 15;
  static constexpr long kDefaultLowSpeedLimit = 1;
  static constexpr long kDefaultLowSpeedTime = 90;
  // No byte for longer than this after data had started fails the segment.
  static constexpr int kStallSeconds = 10;
  static constexpr const char* kUserAgent =
      "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)";

  Segment() = default;
  // Cancels, waits for the thread and frees the transfer.
  ~Segment();
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;

  // Prepares the transfer of [start, end] (end < 0: to the end of the file) of url. A
  // non-empty address pins the URL's host to it. [0, open end] is the whole file, asked for
  // without a Range header. False (logged) when no transfer can be made. Call once, before
  // Start.
  bool Setup(const std::string& url, int64_t start, int64_t end, const std::string& address,
             const std::wstring& tempPath);

  // Before Start.
  void SetOwner(IFileWriter* owner) { m_owner = owner; }
  // Before Start: notified once the transfer has ended and its outcome is stored.
  void SetWake(WakeSignal* wake) { m_wake = wake; }
  // Before Start: a counter the owner raises to have every segment write out what its
  // buffer holds. The segment answers from its own thread at its next callback (libcurl
  // calls at least about once a second) and then reports the value in FlushedGeneration.
  void SetFlushRequest(const std::atomic<uint64_t>* request) { m_flushRequest = request; }
  void SetTotalSize(int64_t total) { m_total = total; }
  void SetBufferSize(int32_t size) { m_bufferSize = size > 0 ? size : kDefaultBufferSize; }
  void SetTimeouts(long connectTimeout, long lowSpeedLimit, long lowSpeedTime);
  // Tests: a shorter stall limit than kStallSeconds, in milliseconds.
  void SetStallLimitForTesting(int64_t ms) { m_stallLimitMs = ms; }

  // Only from the created state: running, start time now, thread launched.
  bool Start();
  // From running or paused: cancelled; the transfer stops at its next progress call.
  void Cancel();
  // From paused back to running (the system itself never pauses a segment).
  bool Resume();
  // Segment thread only (it writes out and frees the buffer); see the source.
  void SetState(int32_t state);

  // Lowers the inclusive range end of a running segment (the downloader splitting it). The
  // segment then stops at the new end.
  void SetEnd(int64_t end) { m_end.store(end); }
  // Lowers the received count to at most value (after SetEnd cut bytes off the range).
  void LowerReceived(int64_t value);

  int64_t RangeStart() const { return m_start; }
  int64_t End() const { return m_end.load(); }
  int64_t RangeEnd() const;
  int64_t Remaining() const;
  int64_t Received() const { return m_received.load(); }
  int64_t Saved() const { return m_saved.load(); }
  // The last flush request answered: every byte received before it is in Saved().
  uint64_t FlushedGeneration() const { return m_flushedGeneration.load(); }
  int32_t State() const { return m_state.load(); }
  // Seconds since the epoch of the last data; 0 until the first byte.
  int64_t LastDataTime() const { return m_lastDataMs.load() / 1000; }
  int64_t StartTime() const { return m_startTime.load(); }
  int64_t EndTime() const { return m_endTime.load(); }
  const std::string& Url() const { return m_url; }
  // The URL's host and port as written; "" when the URL does not parse.
  const std::string& Host() const { return m_host; }
  const std::string& PinnedAddress() const { return m_address; }
  const std::wstring& TempPath() const { return m_tempPath; }
  int32_t BufferSize() const { return m_bufferSize; }

  // True once the thread has stored everything below and let go of the transfer.
  bool Finished() const { return m_finished.load(); }
  bool HasTransfer() const { return m_started.load() && !m_finished.load(); }
  int32_t TransferResult() const { return m_result.load(); }
  int32_t ResponseStatus() const { return m_responseStatus.load(); }
  // Why the answer's body was refused (it was not the bytes asked for); ANSWER_OK otherwise.
  AnswerFault RefusedAnswer() const { return static_cast<AnswerFault>(m_refused.load()); }
  double AverageSpeed() const { return m_speed.load(); }
  // Set when the final URL after redirects differs from the URL; "" otherwise.
  std::string EffectiveUrl() const;

  // The poll loop's mark; downloader thread only.
  bool handled = false;

  // The CURLOPT_RESOLVE entries that pin url to address.
  static std::vector<std::string> PinningEntries(const std::string& url, const std::string& address);

 private:
  static size_t WriteCallback(char* data, size_t size, size_t count, void* self);
  static int ProgressCallback(void* self, int64_t dlTotal, int64_t dlNow, int64_t ulTotal,
                              int64_t ulNow);
  size_t OnData(const char* data, size_t n);
  // Judges the answer once, at its first body bytes; false when its body must be refused.
  bool AnswerAcceptable(long status);
  int OnProgress();
  void WriteOut(const char* data, int64_t k);
  void FlushBuffer();
  // Writes the buffer out when the owner asked since the last answer; segment thread.
  void AnswerFlushRequest();
  void FinishIfRunning(int32_t state);
  void LogStateChange(int32_t state);
  void Run();
  void FreeTransfer();

  CurlEasy m_easy;
  CurlHeaderList m_resolve;
  CurlHeaderList m_headers;

  int64_t m_start = 0;
  std::atomic<int64_t> m_end{-1};
  std::atomic<int64_t> m_received{0};
  std::atomic<int64_t> m_saved{0};
  std::atomic<int64_t> m_lastDataMs{0};
  int64_t m_stallLimitMs = kStallSeconds * 1000;

  std::string m_url;
  std::string m_host;
  std::string m_address;
  std::wstring m_tempPath;
  mutable std::mutex m_effectiveLock;
  std::string m_effectiveUrl;

  std::atomic<int32_t> m_state{STATE_CREATED};
  plat::PageBuffer m_buffer;
  int64_t m_inBuffer = 0;
  bool m_bufferFailed = false;
  bool m_writeFailed = false;
  std::atomic<int64_t> m_startTime{0};
  std::atomic<int64_t> m_endTime{0};
  std::atomic<double> m_speed{0};

  int64_t m_total = 0;
  std::atomic<int32_t> m_result{0};
  std::atomic<int32_t> m_responseStatus{0};
  std::atomic<int32_t> m_refused{ANSWER_OK};
  bool m_answerChecked = false;
  bool m_ranged = true;  // the request carries a Range header
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_finished{false};
  std::thread m_thread;

  int32_t m_bufferSize = kDefaultBufferSize;
  IFileWriter* m_owner = nullptr;
  WakeSignal* m_wake = nullptr;
  const std::atomic<uint64_t>* m_flushRequest = nullptr;
  std::atomic<uint64_t> m_flushedGeneration{0};
  long m_connectTimeout = kDefaultConnectTimeout;
  long m_lowSpeedLimit = kDefaultLowSpeedLimit;
  long m_lowSpeedTime = kDefaultLowSpeedTime;
};

}  // namespace ns_KDL
