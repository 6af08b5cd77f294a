#pragma once
// What qev-skinview and qev-boxview print for the on-screen tests (see the grammar at the
// top of qev-skinview's main.cpp): one line per event, flushed at once.
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/MessageLoop.h"
#include "platform/TextConv.h"
#include "ui/toolkit/Containers.h"
#include "ui/toolkit/WindowUI.h"
#include "ui/toolkit/gtk/GtkBackend.h"

namespace viewer {

inline void Line(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// "ready XID LEFT TOP WIDTH HEIGHT", then "control NAME CLASS L T R B" for every shown named
// control and "end-controls".
inline void ReportReady(ui::CWindowUI& w) {
  const ui::Rect rc = w.GetWindowRect();
  Line(plat::Format("ready %lu %d %d %d %d", ui::CGtkBackend::NativeId(w), rc.left, rc.top, rc.Width(), rc.Height()));
  std::vector<ui::CControlUI*> all;
  w.GetRoot()->Collect(all);
  for (ui::CControlUI* c : all) {
    if (c->GetName().empty() || !c->IsShown()) continue;
    const ui::Rect& r = c->GetPos();
    Line(plat::Format("control %s %s %d %d %d %d", plat::WideToUtf8(c->GetName()).c_str(),
                      plat::WideToUtf8(c->GetClass()).c_str(), r.left, r.top, r.right, r.bottom));
  }
  Line("end-controls");
}

// Commands from standard input, one a line, handed to onCommand on the UI thread; onEnd runs
// once when the input ends (the driver went away).
class CommandInput {
 public:
  CommandInput(plat::IMessageLoop& loop, std::function<void(const std::string&)> onCommand, std::function<void()> onEnd)
      : m_loop(loop), m_onCommand(std::move(onCommand)), m_onEnd(std::move(onEnd)) {
    m_watch = m_loop.WatchReadable(STDIN_FILENO, [this] { Read(); });
  }
  ~CommandInput() {
    if (m_watch) m_loop.Unwatch(m_watch);
  }
  CommandInput(const CommandInput&) = delete;
  CommandInput& operator=(const CommandInput&) = delete;

 private:
  void Read() {
    char buf[512];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof(buf));
    if (n <= 0) {
      m_loop.Unwatch(m_watch);
      m_watch = 0;
      m_onEnd();
      return;
    }
    m_pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = m_pending.find('\n')) != std::string::npos) {
      const std::string cmd = m_pending.substr(0, nl);
      m_pending.erase(0, nl + 1);
      m_onCommand(cmd);
    }
  }

  plat::IMessageLoop& m_loop;
  std::function<void(const std::string&)> m_onCommand;
  std::function<void()> m_onEnd;
  std::string m_pending;
  int m_watch = 0;
};

}  // namespace viewer
