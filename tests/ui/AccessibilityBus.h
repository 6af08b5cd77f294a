#pragma once
// An accessibility bus of the test's own, for the runs that read windows as a screen reader
// does: a private session bus, at-spi's bus launcher on it and the registry daemon on the
// accessibility bus it starts, all under a runtime folder of the test's, all stopped by the
// destructor. Programs started with Environment() have GTK's accessibility bridge on; the
// other screen tests keep theirs off.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "support/Sandbox.h"
#include "ui/FakeDesktopBus.h"

namespace uitest {

class AccessibilityBus {
 public:
  AccessibilityBus() = default;
  ~AccessibilityBus();
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;
  // False with a reason when at-spi2-core is missing or its bus does not come up.
  bool Start(std::string& why);
  // base (a screen's environment) with this session bus and the accessibility bridge on.
  std::map<std::string, std::string> Environment(std::map<std::string, std::string> base) const;
  // tests/ui/a11y/atspi_tree.py with these arguments, against this bus.
  qevtest::RunResult Client(const std::vector<std::string>& args, int timeoutMs = 30000) const;

 private:
  PrivateSessionBus m_session;
  std::string m_runtime;
  pid_t m_launcher = -1;
  pid_t m_registry = -1;
};

}  // namespace uitest
