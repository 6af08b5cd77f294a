#include "reporting/sensors_analytics/RecordQueue.h"

#include <filesystem>
#include <fstream>

#include "reporting/sensors_analytics/Diagnostics.h"

namespace sensors_analytics {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

bool IsRecordLine(const std::string& line) { return !line.empty() && line.front() == '{' && line.back() == '}'; }

// The last keep record lines of the file, in file order. A missing file has none.
std::deque<std::string> ReadRecordLines(const std::string& path, size_t keep) {
  std::deque<std::string> kept;
  std::ifstream in(path, std::ios::binary);
  if (!in) return kept;
  std::string line;
  bool overlong = false;
  const auto endLine = [&] {
    if (!overlong) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (IsRecordLine(line)) {
        kept.push_back(std::move(line));
        if (kept.size() > keep) kept.pop_front();
      }
    }
    line.clear();
    overlong = false;
  };
  char buf[64 * 1024];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    const size_t n = static_cast<size_t>(in.gcount());
    for (size_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        endLine();
      } else if (!overlong) {
        if (line.size() >= RecordQueue::kMaxStagingLine) {
          overlong = true;
          std::string().swap(line);
        } else {
          line.push_back(buf[i]);
        }
      }
    }
  }
  if (!line.empty() || overlong) endLine();
  return kept;
}

}  // namespace

RecordQueue::RecordQueue(std::string stagingPath, size_t capacity)
    : m_stagingPath(std::move(stagingPath)), m_capacity(capacity) {}

void RecordQueue::Add(const std::string& record) {
  Guard lock(m_lock);
  if (m_debug) DebugLine("add record:" + record);
  m_records.push_back(record);
  if (m_records.size() > m_capacity) {
    if (m_debug) DebugLine("record is full, delete record");
    m_records.pop_front();
  }
}

std::vector<std::string> RecordQueue::Take(size_t count) {
  Guard lock(m_lock);
  const size_t n = std::min(count, m_records.size());
  std::vector<std::string> batch(std::make_move_iterator(m_records.begin()),
                                 std::make_move_iterator(m_records.begin() + static_cast<std::ptrdiff_t>(n)));
  m_records.erase(m_records.begin(), m_records.begin() + static_cast<std::ptrdiff_t>(n));
  return batch;
}

void RecordQueue::PutBack(const std::vector<std::string>& batch) {
  Guard lock(m_lock);
  if (m_records.size() >= m_capacity) return;
  const size_t room = m_capacity - m_records.size();
  const size_t skip = batch.size() > room ? batch.size() - room : 0;
  m_records.insert(m_records.begin(), batch.begin() + static_cast<std::ptrdiff_t>(skip), batch.end());
}

void RecordQueue::LoadStagingFile() {
  Guard lock(m_lock);
  if (!m_stagingPending) return;
  if (m_records.size() < m_capacity) {
    const auto lines = ReadRecordLines(m_stagingPath, m_capacity - m_records.size());
    m_records.insert(m_records.begin(), lines.begin(), lines.end());
  }
  std::error_code ec;
  if (std::filesystem::exists(m_stagingPath, ec)) std::filesystem::resize_file(m_stagingPath, 0, ec);
  m_stagingPending = false;
}

bool RecordQueue::SaveToStagingFile() {
  Guard lock(m_lock);
  LoadStagingFile();
  // Written beside the file and renamed over it, so a failed write leaves no half line.
  const std::string tmp = m_stagingPath + ".tmp";
  bool ok = false;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    for (const auto& record : m_records) out << record << '\n';
    out.close();
    ok = static_cast<bool>(out);
  }
  std::error_code ec;
  if (ok) {
    std::filesystem::rename(tmp, m_stagingPath, ec);
    ok = !ec;
  }
  if (!ok) {
    std::filesystem::remove(tmp, ec);
    Warn("SensorsAnalytics SDK cannot write the staging file " + m_stagingPath + ", " +
         std::to_string(m_records.size()) + " records lost.");
  }
  return ok;
}

size_t RecordQueue::Size() const {
  Guard lock(m_lock);
  return m_records.size();
}

std::vector<std::string> RecordQueue::Snapshot() const {
  Guard lock(m_lock);
  return std::vector<std::string>(m_records.begin(), m_records.end());
}

void RecordQueue::SetDebug(bool on) {
  Guard lock(m_lock);
  m_debug = on;
}

bool RecordQueue::Debug() const {
  Guard lock(m_lock);
  return m_debug;
}

}  // namespace sensors_analytics
