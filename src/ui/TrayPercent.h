#pragma once
// The percentage the tray's balloon and tip show.
namespace qevwnd {

struct TrayPercent {
  int seen = 0;   // the largest shown progress so far
  int shown = 0;  // what the tray shows now
};

// Never below an earlier value; at most 90 while a postponed download waits for its install
// folder.
TrayPercent NextTrayPercent(int seen, int shownProgress, bool waitingForFolder);

}  // namespace qevwnd
