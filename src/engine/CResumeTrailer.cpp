/*
 * Reads, checks, pads and writes the trailer of missing byte ranges kept after a package's bytes
 * in its temporary file. ReadTrailer opens the file, requires a regular file longer than the
 * package, and hands it to Parse, which takes the count from the last eight bytes and then reads
 * the pairs in blocks. Each pair goes through Accept, which keeps ranges in a start-to-end map and
 * refuses overlaps or bytes beyond the package. CheckRanges applies the same Accept rules to
 * ranges in memory. PadTo splits ranges so that a rewritten trailer is at least as long as the one
 * it overwrites, and Encode produces the bytes. ResumeFromTrailer turns an accepted trailer into a
 * ResumePlan.
 */
#include "engine/CResumeTrailer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <queue>

#include "platform/UniqueFd.h"
#include "platform/TextConv.h"
#include "shell/simpleLog.h"

namespace ns_KDL {
namespace {

void PutLe64(std::string& out, int64_t value) {
  const uint64_t v = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The bytes are read from p[7] down to p[0], so p[0] ends up as the lowest byte, mirroring
// PutLe64; bytes 01 00 00 00 00 00 00 00 give 1.
int64_t GetLe64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<int64_t>(v);
}

bool ReadAt(int fd, unsigned char* buf, size_t len, off_t offset) {
  size_t done = 0;
  while (done < len) {
    // pread may return fewer bytes than asked, so the loop continues from where it stopped; a
    // return of 0 (end of file) or any error other than EINTR ends with false.
    const ssize_t n = ::pread(fd, buf + done, len - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Adds one range to the set, or says why it cannot be part of a trailer.
const char* Accept(std::map<int64_t, int64_t>& set, int64_t& missing, int64_t start, int64_t end,
                   int64_t total) {
  if (start < 0 || end < 0) return "negative value";
  if (start > end) return "start after end";
  if (end >= total) return "value beyond package";
  // lower_bound finds the first stored range starting at or after start. With {10->20} stored,
  // [5,12] hits that range's start (10 <= 12), and [15,30] hits the predecessor's end (20 >= 15);
  // either way the range is refused.
  auto next = set.lower_bound(start);
  if (next != set.end() && next->first <= end) return "overlapping ranges";
  if (next != set.begin() && std::prev(next)->second >= start) return "overlapping ranges";
  const int64_t length = end - start + 1;
  // Written as a subtraction so that no sum can overflow.
  if (length > total - missing) return "missing bytes beyond package";
  missing += length;
  set.emplace_hint(next, start, end);
  return nullptr;
}

// Why the trailer of the open file cannot be used, or nullptr with the ranges filled.
const char* Parse(int fd, int64_t fileSize, int64_t total, std::map<int64_t, int64_t>& ranges) {
  // With a package of 1000 bytes and a file of 1040, tail is 40 and (40-8)/16 gives 2 pairs. A
  // tail below 24 bytes cannot hold even one pair and the count.
  const int64_t tail = fileSize - total;
  if (tail < CResumeTrailer::SizeFor(1)) return "short trailer";
  if ((tail - 8) % 16 != 0) return "trailer size inconsistent";
  const int64_t pairsInFile = (tail - 8) / 16;

  unsigned char word[8];
  if (!ReadAt(fd, word, sizeof word, static_cast<off_t>(fileSize - 8))) return "read failed";
  const int64_t n = GetLe64(word);
  // The count must equal the number of pairs the size allows exactly, so stray bytes between the
  // pairs and the count are refused.
  if (n <= 0) return "count not positive";
  if (n > pairsInFile) return "count beyond file";
  if (n < pairsInFile) return "trailer size inconsistent";
  if (n > CResumeTrailer::kMaxRanges) return "too many ranges";

  // Whole blocks of pairs at a time; the buffer does not depend on the count.
  constexpr int64_t kPairsPerRead = 256;
  unsigned char block[kPairsPerRead * 16];
  int64_t missing = 0;
  for (int64_t first = 0; first < n; first += kPairsPerRead) {
    const int64_t count = std::min(kPairsPerRead, n - first);
    // Pair first+i starts at total + 16*(first+i), so each block is read from one contiguous
    // offset.
    if (!ReadAt(fd, block, static_cast<size_t>(count * 16), static_cast<off_t>(total + 16 * first))) {
      return "read failed";
    }
    for (int64_t i = 0; i < count; ++i) {
      const int64_t start = GetLe64(block + 16 * i);
      const int64_t end = GetLe64(block + 16 * i + 8);
      if (const char* why = Accept(ranges, missing, start, end, total)) return why;
    }
  }
  return nullptr;
}

}  // namespace

const char* CResumeTrailer::CheckRanges(const std::vector<ByteRange>& ranges, int64_t total) {
  if (ranges.empty()) return "no ranges";
  if (static_cast<int64_t>(ranges.size()) > kMaxRanges) return "too many ranges";
  std::map<int64_t, int64_t> set;
  int64_t missing = 0;
  for (const ByteRange& r : ranges) {
    if (const char* why = Accept(set, missing, r.start, r.end, total)) return why;
  }
  return nullptr;
}

// A max-heap by length: the longest range is popped and halved. Length-1 ranges are moved to
// singles so they are never popped again. The loop stops once queue plus singles reach n. Example
// with [0,9] and n=3: [0,4] and [5,9], then one of them is split again, giving three ranges sorted
// by start.
std::vector<ByteRange> CResumeTrailer::PadTo(std::vector<ByteRange> ranges, int64_t n, int64_t total) {
  const auto length = [](const ByteRange& r) { return r.end - r.start + 1; };
  const auto shorter = [&](const ByteRange& a, const ByteRange& b) { return length(a) < length(b); };
  std::priority_queue<ByteRange, std::vector<ByteRange>, decltype(shorter)> queue(shorter, std::move(ranges));
  std::vector<ByteRange> singles;
  while (static_cast<int64_t>(queue.size() + singles.size()) < n && !queue.empty()) {
    const ByteRange r = queue.top();
    queue.pop();
    if (length(r) < 2) {
      singles.push_back(r);
      continue;
    }
    // The first piece gets floor(length/2) bytes and the second the rest, so a length of 5 splits
    // 2 and 3.
    const int64_t half = length(r) / 2;
    queue.push({r.start, r.start + half - 1});
    queue.push({r.start + half, r.end});
  }
  std::vector<ByteRange> out = std::move(singles);
  for (; !queue.empty(); queue.pop()) out.push_back(queue.top());
  std::sort(out.begin(), out.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  // Only single bytes: list present bytes as well, from the start of the file.
  std::vector<ByteRange> extra;
  // This runs only when every range is a single byte and there are still fewer than n. It walks
  // from byte 0, jumps past each sorted listed range, and adds present bytes one at a time. It
  // stops at total, which is how fewer than n can come out.
  int64_t next = 0;
  size_t i = 0;
  while (static_cast<int64_t>(out.size() + extra.size()) < n && next < total) {
    if (i < out.size() && next >= out[i].start) {
      next = std::max(next, out[i].end + 1);
      ++i;
      continue;
    }
    extra.push_back({next, next});
    ++next;
  }
  if (!extra.empty()) {
    out.insert(out.end(), extra.begin(), extra.end());
    std::sort(out.begin(), out.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  }
  return out;
}

// Pairs come first and the count last, giving 16*size+8 bytes (SizeFor), which is where Parse
// looks for the count.
std::string CResumeTrailer::Encode(const std::vector<ByteRange>& ranges) {
  std::string out;
  out.reserve(ranges.size() * 16 + 8);
  for (const ByteRange& r : ranges) {
    PutLe64(out, r.start);
    PutLe64(out, r.end);
  }
  PutLe64(out, static_cast<int64_t>(ranges.size()));
  return out;
}

bool CResumeTrailer::ReadTrailer(const std::wstring& path, int64_t total, std::map<int64_t, int64_t>& ranges) {
  ranges.clear();
  const std::string file = plat::WideToUtf8(path);
  // A link is not followed (it may point anywhere) and a FIFO does not hold the open up.
  plat::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) {
    Log(3, "[INFO] multi, no resume cache, file=[%s], error=[%d].", file.c_str(), errno);
    return false;
  }
  struct stat st {};
  // fstat is done on the open descriptor, so the file checked is the file that is read.
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Log(2, "[WARN] multi, resume cache refused, file=[%s], reason=[%s].", file.c_str(), "not a plain file");
    return false;
  }
  const int64_t size = static_cast<int64_t>(st.st_size);
  // A file of exactly total bytes is a finished package with no trailer.
  if (total <= 0 || size <= total) {
    Log(3, "[INFO] multi, no resume cache, file=[%s], size=[%lld], total=[%lld].", file.c_str(),
        static_cast<long long>(size), static_cast<long long>(total));
    return false;
  }
  if (const char* why = Parse(fd.Get(), size, total, ranges)) {
    // Parse may have stored some ranges before refusing one, so the map is emptied to keep a
    // refused trailer all-or-nothing.
    ranges.clear();
    Log(2, "[WARN] multi, resume cache refused, file=[%s], size=[%lld], total=[%lld], reason=[%s].", file.c_str(),
        static_cast<long long>(size), static_cast<long long>(total), why);
    return false;
  }
  return true;
}

bool CResumeTrailer::ResumeFromTrailer(const std::wstring& path, int64_t total, ResumePlan& plan) {
  plan = ResumePlan();
  std::map<int64_t, int64_t> ranges;
  if (!ReadTrailer(path, total, ranges) || ranges.empty()) return false;
  Log(3, "[INFO] multi, resume download.");
  // The map iterates by ascending start, which gives plan.ranges its order.
  for (const auto& [start, end] : ranges) {
    plan.ranges.push_back({start, end});
    plan.missing += end - start + 1;
  }
  // For a total of 1000 with [100,199] and [500,549], missing is 150 and cached is 850.
  plan.cached = total - plan.missing;
  Log(3, "[INFO] multi, total=[%lld], cached=[%lld], undownloaded=[%lld].", static_cast<long long>(total),
      static_cast<long long>(plan.cached), static_cast<long long>(plan.missing));
  return true;
}

}  // namespace ns_KDL
