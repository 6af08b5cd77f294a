#pragma once
// Local time follows TZ (a POSIX zone such as "IST-5:30") while the object lives.
#include <cstdlib>
#include <ctime>
#include <string>

namespace qevtest {

class LocalZone {
 public:
  explicit LocalZone(const char* tz) : m_had(std::getenv("TZ") != nullptr), m_old(m_had ? std::getenv("TZ") : "") {
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalZone() {
    if (m_had) {
      setenv("TZ", m_old.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  const bool m_had;
  const std::string m_old;
};

}  // namespace qevtest
