#pragma once
// The record of one tracked event: the checks on its name and property keys, and the JSON
// object it becomes (members in key order: distinct_id, event, lib, project, properties,
// time, type).
#include <cstdint>
#include <string>

#include "reporting/sensors_analytics/Properties.h"

namespace sensors_analytics {

// 1 to 100 characters: a letter, '$' or '_', then letters, digits, '$' or '_'. On failure a
// line on standard error names what ("Event Name", "Property Key").
bool CheckName(const std::string& name, const std::string& what);

// Checks the event and its properties and serialises the record. "$time" (a date-time) gives
// the record's time instead of nowMs and "$project" (a string) its "project"; neither stays
// among the properties. False, with the first fault on standard error, when a key, a type
// or the event name is refused.
bool BuildRecord(const std::string& distinctId, const std::string& eventName, const PropertiesNode& superProperties,
                 const PropertiesNode& properties, int64_t nowMs, std::string& record);

// Milliseconds since 1970-01-01 00:00 UTC from the system clock.
int64_t NowMilliseconds();

}  // namespace sensors_analytics
