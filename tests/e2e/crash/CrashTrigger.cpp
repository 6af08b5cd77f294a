#include "e2e/crash/CrashTrigger.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/crash/CrashHandler.h"
#include "reporting/CrashReport.h"
#include "reporting/TrackRecord.h"

// Outside any namespace and never inlined, so its name is what addr2line finds.
extern "C" __attribute__((noinline)) void QevTestCrashInInstallerCode(volatile int* target) {
  *target = 42;
}

namespace {

__attribute__((noinline)) int Recurse(volatile char* previous) {
  volatile char frame[4096];
  frame[0] = previous ? previous[0] : 1;
  if (frame[0] == 0) return 0;  // never: the depth is unbounded on purpose
  return Recurse(frame) + frame[1];
}

// A run whose window enabled the report and whose task list is not empty.
bool RunWithTasks() { return true; }

}  // namespace

void RunTestCrashTrigger() {
  const char* how = std::getenv("QEV_TEST_CRASH");
  if (!how) return;
  const std::string kind = how;
  TrackRecord::Instance().EnableReport();
  SetCrashTrackSummary(&RunWithTasks);

  if (kind == "segv") {
    // Not null, which the undefined-behaviour checks of the test build would stop first.
    // Through a value the optimiser cannot see, so the fault stays in the function above.
    volatile uintptr_t address = 16;
    QevTestCrashInInstallerCode(reinterpret_cast<volatile int*>(address));
  } else if (kind == "nomodule") {
    // Anonymous memory that may not be executed: the jump faults at its first byte.
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    reinterpret_cast<void (*)()>(page)();
  } else if (kind == "thread-exception") {
    std::thread([] { throw std::runtime_error("escaped"); }).join();
  } else if (kind == "stack-overflow") {
    Recurse(nullptr);
  } else if (kind == "thread-stack-overflow") {
    // A worker sets up its own alternate stack first thing, as the installer's threads do.
    std::thread([] {
      crash::PrepareThreadStack();
      Recurse(nullptr);
    }).join();
  }
}
