/*
 * Runs one byte range's HTTP(S) transfer. Setup builds a libcurl easy handle with pinned resolve
 * entries, an optional Range header and callbacks that point back at the segment, and Start
 * launches a thread whose Run performs it. On that thread, OnData vets the answer once, clips each
 * piece to the range's remaining bytes and passes it through a lazily allocated buffer to the
 * owner's Write, while OnProgress answers flush requests, cancellation, range completion and
 * stalls. Run then settles the final state, stores status and effective URL, frees the handle and
 * wakes the owner.
 */
#include "engine/Segment.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>

#include "engine/CurlGlobal.h"
#include "engine/CurlTls.h"
#include "engine/CurlHandles.h"
#include "engine/Url.h"
#include "engine/UrlForLog.h"
#include "platform/crash/CrashHandler.h"
#include "shell/simpleLog.h"

namespace ns_KDL {
namespace {

// Wall-clock seconds, used for the start and end times the downloader reads.
int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// Steady-clock milliseconds, unaffected by clock changes, so the stall check in OnProgress
// compares like with like.
int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// libcurl delivers at most this much per write call; bigger pieces mean fewer calls and
// fewer copies on fast links.
constexpr long kReceiveBuffer = 512 * 1024;

}  // namespace

// Cancel makes the next progress call abort curl_easy_perform, the join waits for Run to return,
// and only then is the handle freed; FreeTransfer here also covers a segment set up but never
// started.
Segment::~Segment() {
  Cancel();
  if (m_thread.joinable()) m_thread.join();
  FreeTransfer();
}

// Only stored; Start applies them to the handle.
void Segment::SetTimeouts(long connectTimeout, long lowSpeedLimit, long lowSpeedTime) {
  m_connectTimeout = connectTimeout;
  m_lowSpeedLimit = lowSpeedLimit;
  m_lowSpeedTime = lowSpeedTime;
}

std::vector<std::string> Segment::PinningEntries(const std::string& url,
                                                 const std::string& address) {
  std::vector<std::string> entries;
  ns_KDL::Url parsed;
  if (address.empty() || !ns_KDL::Url::Parse(url, parsed)) return entries;
  const std::string host = parsed.HostForUrl();
  // 0 for a scheme other than http or https with no port written, which adds no third entry.
  const int port = parsed.PortNumber();
  // An IPv6 address must be bracketed in a resolve entry.
  const std::string target =
      (address.find(':') != std::string::npos && address[0] != '[') ? "[" + address + "]"
                                                                    : address;
  entries.push_back(host + ":443:" + target);
  entries.push_back(host + ":80:" + target);
  // A URL on another port (a test server, a mirror) must be pinned there too.
  if (port != 0 && port != 80 && port != 443) {
    entries.push_back(host + ":" + std::to_string(port) + ":" + target);
  }
  return entries;
}

bool Segment::Setup(const std::string& url, int64_t start, int64_t end,
                    const std::string& address, const std::wstring& tempPath) {
  // A second Setup, or one after Start, is refused, so the handle and lists are built once.
  if (m_easy || m_started.load()) return false;
  m_url = url;
  m_start = start < 0 ? 0 : start;
  m_end.store(end);
  m_address = address;
  m_tempPath = tempPath;
  ns_KDL::Url parsed;
  m_host = ns_KDL::Url::Parse(url, parsed) ? parsed.hostPort : std::string();

  // curl_easy_init is only called once the global libcurl setup has succeeded; otherwise m_easy
  // stays empty and Setup fails below.
  if (EnsureCurlGlobal()) m_easy.reset(curl_easy_init());
  Log(3, "[INFO] easy=[%p], init, host=[%s], range(%lld~%lld)", static_cast<void*>(this),
      m_address.c_str(), static_cast<long long>(m_start), static_cast<long long>(end));
  if (!m_easy) {
    Log(1, "[ERROR] easy=[%p], init failed!", static_cast<void*>(this));
    return false;
  }

  // The lists are members because the handle keeps pointing at them until FreeTransfer.
  m_resolve = MakeCurlList(PinningEntries(url, address));

  // The whole file is asked for plainly: a server without ranges may refuse even "0-".
  std::vector<std::string> lines;
  // Examples: start 100, end -1 gives "bytes=100-"; start 0, end 499 gives "bytes=0-499"; start 0,
  // end 0 is ranged but gets the open "bytes=0-", and RangeEnd (0) then stops the segment after
  // one byte; start 0, end -1 sends no Range header.
  m_ranged = m_start > 0 || end >= 0;
  if (m_ranged) {
    std::string range = "Range: bytes=" + std::to_string(m_start) + "-";
    if (end > 0 && end >= m_start) range += std::to_string(end);
    lines.push_back(range);
  }
  for (const char* line : {"Accept-Encoding: identity", "Cache-Control: no-cache", "Pragma: no-cache"}) {
    lines.emplace_back(line);
  }
  m_headers = MakeCurlList(lines);

  CURL* e = m_easy.get();
  curl_easy_setopt(e, CURLOPT_URL, m_url.c_str());
  if (m_url.find("http://") != std::string::npos) {
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, m_headers.get());
  curl_easy_setopt(e, CURLOPT_RESOLVE, m_resolve.get());
  SetSecureTransfer(e, m_url);
  curl_easy_setopt(e, CURLOPT_TCP_FASTOPEN, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "identity");
  curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_FILETIME, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  // Both callbacks receive this, so the segment must outlive the transfer, which the destructor's
  // join ensures.
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Segment::WriteCallback);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Segment::ProgressCallback);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
  // Without this, OnProgress never runs, and Cancel, stall detection and flush requests would only
  // act when data arrives.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_PRIVATE, this);
  return true;
}

bool Segment::Start() {
  int32_t expected = STATE_CREATED;
  // The exchange from created lets exactly one Start through, and an empty m_easy means Setup
  // failed.
  if (!m_easy || !m_state.compare_exchange_strong(expected, STATE_RUNNING)) return false;
  // Timeouts are set here so that SetTimeouts after Setup still counts.
  curl_easy_setopt(m_easy.get(), CURLOPT_CONNECTTIMEOUT, m_connectTimeout);
  curl_easy_setopt(m_easy.get(), CURLOPT_LOW_SPEED_LIMIT, m_lowSpeedLimit);
  curl_easy_setopt(m_easy.get(), CURLOPT_LOW_SPEED_TIME, m_lowSpeedTime);
  m_startTime.store(NowSeconds());
  // Set before the thread exists so HasTransfer is already true while the transfer runs.
  m_started.store(true);
  m_thread = std::thread([this] {
    crash::PrepareThreadStack();
    Run();
  });
  return true;
}

// Tries running, then paused; from any other state nothing changes. The first successful exchange
// stamps the last-data and end times at the moment of cancel.
void Segment::Cancel() {
  for (int32_t from : {STATE_RUNNING, STATE_PAUSED}) {
    int32_t expected = from;
    if (m_state.compare_exchange_strong(expected, STATE_CANCELLED)) {
      m_lastDataMs.store(MonotonicMs());
      m_endTime.store(NowSeconds());
      return;
    }
  }
}

bool Segment::Resume() {
  int32_t expected = STATE_PAUSED;
  // Only a paused segment whose transfer has started and not finished can run again.
  if (!HasTransfer() || !m_state.compare_exchange_strong(expected, STATE_RUNNING)) return false;
  return true;
}

// Only ever lowers: on a failed exchange current is reloaded and the loop stops once it is at or
// below value, even if OnData added bytes meanwhile. Example: received 900, value 600 gives 600;
// received 400 stays 400.
void Segment::LowerReceived(int64_t value) {
  int64_t current = m_received.load();
  while (current > value && !m_received.compare_exchange_weak(current, value)) {
  }
}

// Inclusive end. Example: end -1, total 1000 gives 999. With no total, max-1 keeps Remaining's "+
// 1" from overflowing.
int64_t Segment::RangeEnd() const {
  const int64_t end = m_end.load();
  if (end >= 0) return end;
  // Without a known size an open range has no end the segment could check against.
  return m_total > 0 ? m_total - 1 : std::numeric_limits<int64_t>::max() - 1;
}

int64_t Segment::Remaining() const {
  // Example: start 100, end 499, received 150 gives 499 - 250 + 1 = 250; after SetEnd lowers the
  // end below the position the result would be negative and is clamped to 0.
  const int64_t remaining = RangeEnd() - (m_start + m_received.load()) + 1;
  return remaining < 0 ? 0 : remaining;
}

std::string Segment::EffectiveUrl() const {
  std::lock_guard<std::mutex> guard(m_effectiveLock);
  return m_effectiveUrl;
}

size_t Segment::WriteCallback(char* data, size_t size, size_t count, void* self) {
  return static_cast<Segment*>(self)->OnData(data, size * count);
}

int Segment::ProgressCallback(void* self, int64_t, int64_t, int64_t, int64_t) {
  return static_cast<Segment*>(self)->OnProgress();
}

// Returning less than offered makes libcurl end the transfer with CURLE_WRITE_ERROR; Run and the
// status mapping tell the causes apart.
size_t Segment::OnData(const char* data, size_t offered) {
  if (m_writeFailed) return 0;  // the file lost bytes: anything more would land misplaced
  long status = 0;
  curl_easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &status);
  // Redirect bodies are consumed and dropped; libcurl then follows the Location.
  if (status >= 300 && status < 400) return offered;  // a redirect's own page
  if (status >= 400) return 0;  // an error page is not package data
  if (!AnswerAcceptable(status)) return 0;

  // The buffer is allocated at the first accepted data; a failed allocation is remembered, so it
  // is not retried on every call and pieces go directly to the file.
  if (m_buffer.Empty() && !m_bufferFailed) {
    if (!m_buffer.Allocate(static_cast<size_t>(m_bufferSize))) {
      m_bufferFailed = true;
      Log(1, "[ERROR] easy=[%p], new buf failed! size=[%d].", static_cast<void*>(this),
          m_bufferSize);
    }
    m_inBuffer = 0;
  }
  m_lastDataMs.store(MonotonicMs());

  int64_t n = static_cast<int64_t>(offered);
  const int64_t remaining = Remaining();
  // Example: remaining 100, offered 16384 gives n = 100; returning 100 stops libcurl once the
  // range is full. With nothing remaining, 0 stops it at once.
  if (n > remaining) n = remaining;
  if (n <= 0) return 0;

  if (m_buffer.Empty()) {
    // No buffer could be had: every piece goes straight to the file.
    WriteOut(data, n);
  } else {
    // Fill the buffer to the brim before writing it, so a range costs one write per buffer
    // size whatever piece sizes the network delivers; a piece of a buffer or more that
    // finds the buffer empty goes to the file directly.
    const int64_t capacity = static_cast<int64_t>(m_buffer.Size());
    const char* p = data;
    int64_t left = n;
    while (left > 0 && !m_writeFailed) {
      // Example with a 5 MiB buffer: an empty buffer and a 6 MiB piece go straight to the file;
      // with 1 MiB buffered, 4 MiB fills and flushes it and the last 2 MiB wait in the buffer.
      if (m_inBuffer == 0 && left >= capacity) {
        WriteOut(p, left);
        break;
      }
      const int64_t take = std::min(left, capacity - m_inBuffer);
      std::memcpy(m_buffer.Data() + m_inBuffer, p, static_cast<size_t>(take));
      m_inBuffer += take;
      p += take;
      left -= take;
      if (m_inBuffer == capacity) FlushBuffer();
    }
  }
  // Received counts accepted bytes, including those still in the buffer; Saved counts only those
  // the owner wrote.
  m_received.fetch_add(n);
  AnswerFlushRequest();
  // A failed write aborts the transfer; Run then lowers received to saved.
  return m_writeFailed ? 0 : static_cast<size_t>(n);
}

bool Segment::AnswerAcceptable(long status) {
  // The verdict is made once, at the first body bytes; later calls repeat it from m_refused.
  if (m_answerChecked) return m_refused.load() == ANSWER_OK;
  m_answerChecked = true;
  std::string contentRange;
  curl_header* header = nullptr;
  if (curl_easy_header(m_easy.get(), "Content-Range", 0, CURLH_HEADER, -1, &header) == CURLHE_OK && header &&
      header->value) {
    contentRange = header->value;
  }
  curl_off_t length = -1;
  // -1 stands for an unknown length.
  if (curl_easy_getinfo(m_easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
  RangeAsked asked;
  asked.start = m_start;
  asked.end = m_end.load();
  asked.ranged = m_ranged;
  asked.total = m_total;
  const AnswerFault fault = CheckRangeAnswer(asked, status, contentRange, static_cast<int64_t>(length));
  if (fault == ANSWER_OK) return true;
  // Read through RefusedAnswer; the status mapping turns these faults into a whole-file restart.
  m_refused.store(fault);
  Log(1,
      "[ERROR] easy=[%p], answer refused! http code=[%d], content-range=[%s], content-length=[%lld], "
      "range(%lld~%lld), total=[%lld], reason=[%s].",
      static_cast<void*>(this), static_cast<int>(status), contentRange.c_str(), static_cast<long long>(length),
      static_cast<long long>(asked.start), static_cast<long long>(asked.end), static_cast<long long>(m_total),
      AnswerFaultText(fault));
  return false;
}

void Segment::WriteOut(const char* data, int64_t k) {
  if (!m_owner || !data || k <= 0 || m_writeFailed) return;
  // Writes at m_start plus saved bytes, so the file fills contiguously. Example: start 1000, saved
  // 4096 writes at 5096.
  const int64_t written = m_owner->Write(m_start + m_saved.load(), k, data);
  if (written > 0) m_saved.fetch_add(written);
  // A short write stops all later writes and makes OnData refuse data.
  if (written != k) m_writeFailed = true;
}

void Segment::FlushBuffer() {
  if (m_inBuffer > 0) WriteOut(m_buffer.Data(), m_inBuffer);
  // The count resets even when the write failed; Run then lowers received to saved, so those bytes
  // are fetched again.
  m_inBuffer = 0;
}

void Segment::AnswerFlushRequest() {
  if (!m_flushRequest) return;
  const uint64_t asked = m_flushRequest->load();
  // Flushes only when the owner's counter has moved since the last answer. It runs on the segment
  // thread because only that thread touches the buffer.
  if (asked == m_flushedGeneration.load()) return;
  // Bytes that wait in the buffer are not in the trailer: a killed process would lose them.
  FlushBuffer();
  m_flushedGeneration.store(asked);
}

// A nonzero return aborts curl_easy_perform.
int Segment::OnProgress() {
  AnswerFlushRequest();
  const int32_t state = m_state.load();
  if (state == STATE_CANCELLED) {
    // The state is already cancelled, so SetState only flushes and releases the buffer and logs
    // nothing.
    SetState(STATE_CANCELLED);
    return 1;
  }
  if (state != STATE_RUNNING) return 0;
  // Example: start 0, received 500, end lowered by SetEnd to 399 gives 500 > 399, so the segment
  // has its whole range.
  if (m_start + m_received.load() > RangeEnd()) {
    FinishIfRunning(STATE_SUCCEEDED);
    return 1;
  }
  const int64_t last = m_lastDataMs.load();
  // Zero means no data yet, so waiting for the first byte falls to libcurl's connect and low-speed
  // limits, not the stall limit.
  if (last != 0 && MonotonicMs() - last > m_stallLimitMs) {
    FinishIfRunning(STATE_FAILED);
    return 1;
  }
  return 0;
}

// The buffer is written out before the state changes. Exchanging into the state it already holds
// logs nothing.
void Segment::SetState(int32_t state) {
  FlushBuffer();
  m_buffer.Release();
  if (m_state.exchange(state) == state) return;
  LogStateChange(state);
}

// Only a running segment changes, so a cancel is never overwritten by success or failure; the
// buffer is flushed either way.
void Segment::FinishIfRunning(int32_t state) {
  FlushBuffer();
  m_buffer.Release();
  int32_t expected = STATE_RUNNING;
  if (m_state.compare_exchange_strong(expected, state)) LogStateChange(state);
}

// Cancelled gets only its end time and speed; succeeded and failed are also logged.
void Segment::LogStateChange(int32_t state) {
  m_endTime.store(NowSeconds());
  if (m_easy) {
    curl_off_t speed = 0;
    if (curl_easy_getinfo(m_easy.get(), CURLINFO_SPEED_DOWNLOAD_T, &speed) == CURLE_OK) {
      m_speed.store(static_cast<double>(speed));
    }
  }
  const long long start = m_start, end = m_end.load(), received = m_received.load(),
                  remaining = Remaining(), saved = m_saved.load();
  if (state == STATE_SUCCEEDED) {
    Log(3,
        "[INFO] easy=[%p], success. range(%lld~%lld), downloaded=[%lld], undownloaded=[%lld], "
        "saved=[%lld], speed=[%.0f B/s].",
        static_cast<void*>(this), start, end, received, remaining, saved, m_speed.load());
  } else if (state == STATE_FAILED) {
    Log(1,
        "[ERROR] easy=[%p], failed! range(%lld~%lld), downloaded=[%lld], undownloaded=[%lld], "
        "saved=[%lld], speed=[%.0f B/s].",
        static_cast<void*>(this), start, end, received, remaining, saved, m_speed.load());
  }
}

void Segment::Run() {
  const CURLcode result = curl_easy_perform(m_easy.get());
  m_result.store(static_cast<int32_t>(result));
  long status = 0;
  curl_easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &status);
  m_responseStatus.store(static_cast<int32_t>(status));
  // Whatever ended the transfer, buffered bytes belong in the file.
  FlushBuffer();
  m_buffer.Release();
  if (m_saved.load() < m_received.load()) {
    // A write failed: what did not reach the disk was not received, so the range is
    // fetched again from the first missing byte.
    Log(2, "[WARN] easy=[%p], write failed, received=[%lld] lowered to saved=[%lld].",
        static_cast<void*>(this), static_cast<long long>(m_received.load()),
        static_cast<long long>(m_saved.load()));
    LowerReceived(m_saved.load());
  }

  // An error page refused in OnData is not logged as a libcurl failure; it still fails below with
  // its HTTP code.
  const bool refusedBody = status >= 400 && result == CURLE_WRITE_ERROR;
  // A full range counts as success even when the transfer ended with the write error from
  // clipping.
  if (Remaining() == 0) {
    FinishIfRunning(STATE_SUCCEEDED);
  } else if (result != CURLE_OK && !refusedBody && m_state.load() == STATE_RUNNING) {
    Log(1, "[ERROR] easy=[%p], curl_easy_perform failed! err=[%d][%s].",
        static_cast<void*>(this), static_cast<int>(result), curl_easy_strerror(result));
    FinishIfRunning(STATE_FAILED);
  }
  // Still running means neither success nor a libcurl error, e.g. the connection closed early with
  // a 2xx status; this is failure too.
  if (m_state.load() == STATE_RUNNING) {
    if (status == 0 || (status >= 200 && status <= 299)) {
      Log(2, "[WARN] easy=[%p], there is some abnormality.", static_cast<void*>(this));
    } else {
      Log(2, "[WARN] easy=[%p], http code=[%d].", static_cast<void*>(this),
          static_cast<int>(status));
    }
    FinishIfRunning(STATE_FAILED);
  }

  // A segment whose state never changed has no end time of its own.
  const long long tEnd = m_endTime.load() != 0 ? m_endTime.load() : NowSeconds();
  const long long tStart = m_startTime.load();
  Log(3,
      "[INFO] easy=[%p], status=[%d], ip=[%s], tEnd(%lld)-tStart(%lld)=[%lld], range(%lld~%lld), "
      "downloaded=[%lld], undownloaded=[%lld], saved=[%lld].",
      static_cast<void*>(this), static_cast<int>(m_state.load()), m_address.c_str(), tEnd, tStart,
      tEnd - tStart, static_cast<long long>(m_start), static_cast<long long>(m_end.load()),
      static_cast<long long>(m_received.load()), static_cast<long long>(Remaining()),
      static_cast<long long>(m_saved.load()));
  long verify = 0;
  if (curl_easy_getinfo(m_easy.get(), CURLINFO_SSL_VERIFYRESULT, &verify) == CURLE_OK && verify != 0) {
    Log(2, "[WARN] easy=[%p], ssl verify result=[%d].", static_cast<void*>(this),
        static_cast<int>(verify));
  }
  char* effective = nullptr;
  // Stored only when it differs from the URL, under the lock because EffectiveUrl is read from
  // other threads.
  if (curl_easy_getinfo(m_easy.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective &&
      m_url != effective) {
    Log(3, "[INFO] easy=[%p], effective url=[%s].", static_cast<void*>(this), UrlForLog(effective).c_str());
    std::lock_guard<std::mutex> guard(m_effectiveLock);
    m_effectiveUrl = effective;
  }
  // The handle is freed before m_finished is set, so Finished also means the transfer is let go;
  // the wake comes last so the owner sees every stored value.
  FreeTransfer();
  m_finished.store(true);
  if (m_wake) m_wake->Notify();
}

void Segment::FreeTransfer() {
  // The handle first: it may still point at the lists.
  m_easy.reset();
  m_resolve.reset();
  m_headers.reset();
}

}  // namespace ns_KDL
