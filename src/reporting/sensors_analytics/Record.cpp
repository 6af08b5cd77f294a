/*
 * Validates an event and turns it, with the super properties, into one JSON record string.
 * BuildRecord checks every property key and the types of the two reserved keys, then the event
 * name, merges the event's properties over a copy of the super properties, lifts "$time" and
 * "$project" out of the merged set and writes the record with a fixed lib object.
 */
#include "reporting/sensors_analytics/Record.h"

#include <chrono>

#include "reporting/sensors_analytics/Diagnostics.h"

namespace sensors_analytics {
namespace {

constexpr size_t kMaxNameLength = 100;
constexpr char kTimeKey[] = "$time";
constexpr char kProjectKey[] = "$project";

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The type rules of the two keys the record itself uses.
bool CheckType(const std::string& key, const utils::ObjectNode::Value& value) {
  if (key == kTimeKey && !std::holds_alternative<utils::DateTime>(value)) {
    Warn("The property '$time' should be DateTime type.");
    return false;
  }
  if (key == kProjectKey && !std::holds_alternative<std::string>(value)) {
    Warn("The property '$project' should be String type.");
    return false;
  }
  return true;
}

}  // namespace

bool CheckName(const std::string& name, const std::string& what) {
  if (name.empty() || name.size() > kMaxNameLength) {
    Warn("The " + what + " is empty or too long, max length is 100");
    return false;
  }
  // The first character may not be a digit: "$ab" and "_1" pass, "2ab" fails.
  bool ok = IsLetter(name[0]) || name[0] == '$' || name[0] == '_';
  for (size_t i = 1; ok && i < name.size(); ++i) {
    const char c = name[i];
    ok = IsLetter(c) || IsDigit(c) || c == '$' || c == '_';
  }
  if (!ok) Warn("The " + what + " need to be a valid variable name.");
  return ok;
}

bool BuildRecord(const std::string& distinctId, const std::string& eventName, const PropertiesNode& superProperties,
                 const PropertiesNode& properties, int64_t nowMs, std::string& record) {
  // The properties are checked before the event name, so a bad key is the fault reported even when
  // the name is also bad.
  for (const auto& [key, value] : properties.Values()) {
    if (!CheckName(key, "Property Key") || !CheckType(key, value)) return false;
  }
  if (!CheckName(eventName, "Event Name")) return false;

  // The event's own values replace super properties with equal keys.
  PropertiesNode merged = superProperties;
  merged.Merge(properties);

  // The super properties are not checked like the event's own: a "$time" or "$project" of
  // another kind among them is dropped rather than sent.
  int64_t timeMs = nowMs;
  if (const auto* value = merged.Find(kTimeKey)) {
    if (const auto* time = std::get_if<utils::DateTime>(value)) {
      // A date-time of 1000 seconds and 250 milliseconds gives 1000250.
      timeMs = static_cast<int64_t>(time->seconds) * 1000 + time->milliseconds;
    }
    merged.Remove(kTimeKey);
  }
  utils::ObjectNode out;
  if (const auto* value = merged.Find(kProjectKey)) {
    if (const auto* project = std::get_if<std::string>(value)) out.SetString("project", *project);
    merged.Remove(kProjectKey);
  }

  utils::ObjectNode lib;
  lib.SetString("$lib", "cpp");
  lib.SetString("$lib_method", "code");
  lib.SetString("$lib_version", "0.8");
  out.SetString("distinct_id", distinctId);
  out.SetString("event", eventName);
  out.SetObject("lib", lib);
  out.SetObject("properties", merged);
  // The int64_t overload keeps every digit of the milliseconds; as a double it would be cut to six
  // significant digits.
  out.SetNumber("time", timeMs);
  out.SetString("type", "track");
  record = out.ToJson();
  return true;
}

int64_t NowMilliseconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

}  // namespace sensors_analytics
