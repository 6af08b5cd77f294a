#pragma once
// What one run of the test setup program does, by product id. The scenario text comes from
// $QEV_SETUP_SIM_SCENARIO or from "<program>.scenario" beside the program; one setting per
// line, "PID key=value" or "* key=value" (every product); a product's own line wins.
//
//   exit=N          exit code (default 0)
//   delay_ms=N      time spent "installing", spread over the progress steps (default 200)
//   register=0|1    write the product registration (default 1)
//   version=TEXT    the registered "Version" (default 1.0.0.0)
//   brand=TEXT      the brand key under HKLM "Software\" (default Corvane)
//   exe=NAME        the product executable written into /DIR= (default product)
//   events=N        page events sent with WM_COPYDATA (default 2)
#include <map>
#include <string>

struct SetupScenario {
  int exitCode = 0;
  int delayMs = 200;
  bool registerProduct = true;
  std::string version = "1.0.0.0";
  std::string brand = "Corvane";
  std::string exe = "product";
  int events = 2;
};

// Settings for pid from the text; unknown keys and bad lines are skipped.
SetupScenario ParseSetupScenario(const std::string& text, const std::string& pid);
