#pragma once
// The process's crash handler. On SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT (an exception
// that escapes a thread ends in abort) it finds the faulting address's file, section and
// offset, writes a minidump to the dump path it was given, hands what it found to the hooks the
// higher layers registered, and ends the process with the signal's usual status.
//
// The handler itself only uses async-signal-safe calls on memory reserved at Install. The
// hooks (track record, reports) need locks and allocation, so they run on a thread started
// at Install that waits for a crash; the crashing thread waits for them for a bounded time.
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace crash {

struct CrashInfo {
  int signal = 0;
  int signalCode = 0;
  uint64_t address = 0;       // the faulting instruction
  uint64_t faultAddress = 0;  // si_addr
  pid_t threadId = 0;
  bool located = false;       // module, section and offset below are known
  uint32_t offset = 0;
  char module[4096] = {};
  char section[16] = {};
  bool dumpWritten = false;
};

using CrashHook = void (*)(const CrashInfo&);

// Runs after the dump is written, on the hook thread, in registration order. Up to 4 hooks;
// false when there is no room.
bool AddHook(CrashHook hook);

struct InstallOptions {
  std::string dumpPath;  // in PrivateDumpFolder(); empty: no dump
  int hookTimeoutMs = 15000;
};

// Installs the handlers, gives the calling thread an alternate signal stack and starts the
// hook thread. Safe to call once; false when a handler could not be installed.
bool Install(const InstallOptions& options);

// Gives the calling thread its own alternate signal stack, so that a stack overflow on it is
// caught too; the stack is given back when the thread ends. Install does this for the thread
// that calls it; every thread the installer starts calls it first thing.
bool PrepareThreadStack();

// Normal exit: ends and joins the hook thread. A later crash still writes the dump.
void StopHookThread();

// Locates an address in the current process now, as the handler does (for tests).
bool LocateNow(uint64_t address, CrashInfo& info);

}  // namespace crash
