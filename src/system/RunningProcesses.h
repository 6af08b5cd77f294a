#pragma once
// The processes that run a given program, and ending them, so a setup can replace the
// program's files. Both run on the caller's thread and log what they do.
#include <cstdint>
#include <string>
#include <vector>

// Clears pids, then lists every other process whose program path (UTF-8) contains
// programPath as a plain, case-sensitive substring; an empty or relative programPath finds
// nothing; our own process and processes whose
// program cannot be read (other users', kernel threads, zombies) are never listed. True
// when at least one was found.
bool GetRunningProcesses(const std::string& programPath, std::vector<uint32_t>& pids);

// Ends the listed processes in order and then waits until those it could end are gone, for
// at most 5 seconds in all. Ids that cannot be opened or ended are logged and skipped; an
// empty list does nothing.
void TerminateAllRunningProcesses(const std::vector<uint32_t>& pids);
