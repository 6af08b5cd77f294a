#pragma once
// Runs a setup program with the installer's rights and waits for it.
#include <atomic>
#include <string>

// The exit code, or -1 when the program cannot be opened, checked or started. The file is
// opened once, without following a link, and must be a plain file of ours with one link that
// nobody else may write; with sha256 (lower-case hexadecimal) its bytes, read through that
// descriptor, must also have that digest. The program started is that descriptor's file
// (fexecve), so nothing can be swapped in between. Unless skipLock the file also holds a
// shared lock while it runs. The wait has no time limit but ends early when *stop becomes
// true: the program is then left to finish on its own (an install is never cut off half-way)
// and the result is kRunExeInterrupted.
constexpr int kRunExeInterrupted = -2;
int RunExe(const std::string& file, const std::wstring& parameters, bool skipLock,
           const std::atomic<bool>* stop = nullptr, const std::string& sha256 = std::string());
