#pragma once
// Runs a setup program with the installer's rights and waits for it.
#include <atomic>
#include <string>

// The exit code, or -1 when the program cannot be opened or started. Unless skipLock, the
// file is held open read-only (with a shared lock) while it runs. The wait has no time
// limit but ends early when *stop becomes true: the program is then left to finish on its
// own (an install is never cut off half-way) and the result is kRunExeInterrupted.
constexpr int kRunExeInterrupted = -2;
int RunExe(const std::string& file, const std::wstring& parameters, bool skipLock,
           const std::atomic<bool>* stop = nullptr);
