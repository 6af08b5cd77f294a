/*
 * GetScreenSize asks the reader installed through an atomic pointer, answering 0*0 when none is
 * set, the reader fails, or a size is negative.
 */
#include "platform/Screen.h"

#include <atomic>

namespace plat {

namespace {
std::atomic<ScreenSizeReader> g_reader{nullptr};
}

void SetScreenSizeReader(ScreenSizeReader reader) { g_reader.store(reader); }

ScreenSize GetScreenSize() {
  ScreenSizeReader reader = g_reader.load();
  ScreenSize size;
  if (!reader || !reader(size.width, size.height) || size.width < 0 || size.height < 0) return ScreenSize{};
  return size;
}

}  // namespace plat
