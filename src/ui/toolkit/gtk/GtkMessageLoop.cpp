#include "ui/toolkit/gtk/GtkMessageLoop.h"

#include <glib-unix.h>
#include <glib.h>

namespace ui {
namespace {

constexpr int kEventsPerPeek = 64;

}  // namespace

struct CGtkMessageLoop::Watch {
  guint source = 0;
  // Shared so a callback that unwatches itself keeps running to its end.
  std::shared_ptr<std::function<void()>> callback;
};

CGtkMessageLoop::CGtkMessageLoop() = default;

CGtkMessageLoop::~CGtkMessageLoop() {
  for (auto& [id, w] : m_watches) g_source_remove(w->source);
}

void CGtkMessageLoop::Wake() { g_main_context_wakeup(nullptr); }

bool CGtkMessageLoop::PostMessage(plat::Message message) {
  const bool ok = m_queue.PostMessage(std::move(message));
  Wake();
  return ok;
}

bool CGtkMessageLoop::QueueSend(std::shared_ptr<plat::SentMessage> sent) {
  const bool ok = m_queue.QueueSend(std::move(sent));
  Wake();
  return ok;
}

void CGtkMessageLoop::PostQuitMessage(int exitCode) {
  m_queue.PostQuitMessage(exitCode);
  Wake();
}

bool CGtkMessageLoop::SetTimer(plat::HWND hwnd, uint32_t id, uint32_t periodMs) {
  const bool ok = m_queue.SetTimer(hwnd, id, periodMs);
  Wake();
  return ok;
}

bool CGtkMessageLoop::GetMessage(plat::Message& out) {
  for (;;) {
    if (PeekMessage(out)) return out.message != plat::WM_QUIT;
    Block();
  }
}

bool CGtkMessageLoop::PeekMessage(plat::Message& out) {
  // Events first: input may post messages of its own. Bounded, so a source that is always
  // ready cannot starve the queue.
  for (int i = 0; i < kEventsPerPeek && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  return m_queue.PeekMessage(out);
}

void CGtkMessageLoop::Block() {
  const int wait = m_queue.MillisecondsToNextTimer();
  if (wait == 0) return;
  // The alarm only wakes the iteration; it is gone again before we return, so it may point
  // at our stack.
  bool fired = false;
  guint source = 0;
  if (wait > 0) {
    source = g_timeout_add(static_cast<guint>(wait),
                           [](gpointer data) -> gboolean {
                             *static_cast<bool*>(data) = true;
                             return G_SOURCE_REMOVE;
                           },
                           &fired);
  }
  g_main_context_iteration(nullptr, TRUE);
  if (source != 0 && !fired) g_source_remove(source);
}

int CGtkMessageLoop::WatchReadable(int fd, std::function<void()> onReadable) {
  if (fd < 0 || !onReadable) return 0;
  auto watch = std::make_unique<Watch>();
  watch->callback = std::make_shared<std::function<void()>>(std::move(onReadable));
  watch->source = g_unix_fd_add(
      fd, G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        const auto callback = static_cast<Watch*>(data)->callback;
        (*callback)();
        return G_SOURCE_CONTINUE;
      },
      watch.get());
  if (watch->source == 0) return 0;
  const int id = m_nextWatch++;
  m_watches[id] = std::move(watch);
  return id;
}

void CGtkMessageLoop::Unwatch(int watchId) {
  auto it = m_watches.find(watchId);
  if (it == m_watches.end()) return;
  g_source_remove(it->second->source);
  m_watches.erase(it);
}

}  // namespace ui
