#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/Process.h"
#include "platform/ProcessList.h"
#include "support/Sandbox.h"

namespace qevtest {

// A copy of /bin/sleep at a sandbox path, started and ended with the object: a real process
// with a known program path.
class SleepingCopy {
 public:
  SleepingCopy(const Sandbox& box, const std::string& relative) {
    namespace fs = std::filesystem;
    const fs::path file = box.Path(relative);
    fs::create_directories(file.parent_path());
    fs::copy_file("/bin/sleep", file, fs::copy_options::skip_existing);
    m_path = fs::canonical(file).string();
    m_pid = plat::Spawn({m_path, "120"});
  }
  ~SleepingCopy() {
    if (!plat::IsProcessGone(m_pid)) plat::Terminate(m_pid);
  }
  SleepingCopy(const SleepingCopy&) = delete;
  SleepingCopy& operator=(const SleepingCopy&) = delete;

  pid_t Pid() const { return m_pid; }
  uint32_t Id() const { return static_cast<uint32_t>(m_pid); }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
  pid_t m_pid = -1;
};

}  // namespace qevtest
