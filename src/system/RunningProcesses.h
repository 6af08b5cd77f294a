#pragma once
// The processes that run a given program, and ending them, so a setup can replace the
// program's files. Both run on the caller's thread and log what they do.
#include <string>
#include <vector>

#include "platform/ProcessList.h"

// Each found process is held from the moment it is listed: a prompt may stand between
// listing and ending, and an id alone could by then name somebody else's process.
using RunningProcessList = std::vector<plat::HeldProcess>;

// Clears processes, then lists every other process whose program path (UTF-8) contains
// programPath as a plain, case-sensitive substring; an empty or relative programPath finds
// nothing; our own process and processes whose
// program cannot be read (other users', kernel threads, zombies) are never listed. True
// when at least one was found.
// With WholePath a process is listed only when its program path equals programPath.
enum class ProgramMatch { Substring, WholePath };
bool GetRunningProcesses(const std::string& programPath, RunningProcessList& processes,
                         ProgramMatch match = ProgramMatch::Substring);

// What to search for an installed product's running copies, from its registration: its
// program file (installName) as a whole path, so "lumen" never finds "lumen-agent"; without
// one its folder (installPath), searched with its final "/" so a sibling folder such as
// "Lumen2" never matches "Lumen". Empty text when neither is given.
struct ProgramSearch {
  std::string text;
  ProgramMatch match = ProgramMatch::Substring;
};
ProgramSearch InstalledProgramSearch(const std::string& installName, const std::string& installPath);

// Ends the listed processes in order and then waits until those it could end are gone, for
// at most 5 seconds in all. Processes that have ended since the listing, or cannot be ended,
// are logged and skipped; an empty list does nothing.
void TerminateAllRunningProcesses(const RunningProcessList& processes);
