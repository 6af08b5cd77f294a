/*
 * Turns scenario lines into the settings for one product. Lines for "*" and lines for the given
 * pid go into two separate maps. The maps are applied in that order, so the product's own values
 * override the shared ones.
 */
#include "Scenario.h"

#include <cstdlib>
#include <sstream>

namespace {

void Apply(SetupScenario& s, const std::string& key, const std::string& value) {
  // Numbers go through atoi, so a non-numeric value becomes 0. register is true only for exactly
  // "1".
  if (key == "exit") s.exitCode = std::atoi(value.c_str());
  else if (key == "delay_ms") s.delayMs = std::atoi(value.c_str());
  else if (key == "register") s.registerProduct = value == "1";
  else if (key == "version") s.version = value;
  else if (key == "brand") s.brand = value;
  else if (key == "exe") s.exe = value;
  else if (key == "events") s.events = std::atoi(value.c_str());
}

}  // namespace

SetupScenario ParseSetupScenario(const std::string& text, const std::string& pid) {
  SetupScenario s;
  std::map<std::string, std::string> all, own;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t blank = line.find(' ');
    // The '=' is searched for from the first space, so "42 brand=X" gives who 42, key brand and
    // value X.
    const size_t eq = line.find('=', blank == std::string::npos ? 0 : blank);
    if (blank == std::string::npos || eq == std::string::npos) continue;
    const std::string who = line.substr(0, blank);
    const std::string key = line.substr(blank + 1, eq - blank - 1);
    std::string value = line.substr(eq + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    if (who == "*") all[key] = value;
    else if (who == pid) own[key] = value;
  }
  for (const auto& [k, v] : all) Apply(s, k, v);
  for (const auto& [k, v] : own) Apply(s, k, v);
  return s;
}
