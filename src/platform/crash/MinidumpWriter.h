#pragma once
// Writes a minidump of this process for a crash, with write and lseek only: no allocation,
// no locks, so it runs inside a signal handler. Only the crashing thread's registers are
// known there; the other threads are not stopped or read (the dump's comment says so).
#include <sys/types.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

#include "platform/crash/CrashLocate.h"

namespace crash {

struct DumpInput {
  pid_t threadId = 0;
  int signal = 0;
  int signalCode = 0;
  uint64_t faultAddress = 0;     // si_addr
  const ucontext_t* context = nullptr;
  const char* mapsText = nullptr;  // /proc/self/maps as read at the crash
  size_t mapsLen = 0;
  const MapsEntry* maps = nullptr;
  size_t mapCount = 0;
  const ModuleSpan* modules = nullptr;
  size_t moduleCount = 0;
  int cpuCount = 0;
  const char* osRelease = "";  // "6.1.0-18-amd64"
  const char* osText = "";     // the kernel's full description
  uint32_t timeStamp = 0;      // seconds since 1970
};

// The faulting instruction and stack pointer of a context (0 on an unsupported machine).
uint64_t ContextPc(const ucontext_t* context);
uint64_t ContextSp(const ucontext_t* context);

// Writes the dump to fd from its current position 0. False when a write failed.
bool WriteMinidump(int fd, const DumpInput& in);

}  // namespace crash
