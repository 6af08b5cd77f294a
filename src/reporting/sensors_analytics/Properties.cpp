/*
 * Holds typed property values in a key-ordered map and writes them as compact JSON text, and adds
 * the string checks of PropertiesNode. ToJson walks the members and hands each value to
 * AppendValue, which picks the written form by the variant's alternative; strings go through
 * AppendQuoted and date-times through FormatDateTime. Nested objects are kept as shared pointers
 * to const copies and written by their own ToJson. PropertiesNode refuses strings that are too
 * long or not accepted text, with a warning, and ignores nested objects.
 */
#include "reporting/sensors_analytics/Properties.h"

#include <cmath>
#include <cstdio>
#include <locale>
#include <sstream>

#include "platform/TextConv.h"
#include "reporting/sensors_analytics/Diagnostics.h"

namespace sensors_analytics {
namespace {

// Counted in bytes, not characters: 8192 bytes are kept, 8193 are refused.
constexpr size_t kMaxStringBytes = 8192;

}  // namespace

namespace utils {
namespace {

// Six significant digits, as a default stream writes them, whatever the global locale is.
// JSON has no NaN or infinity; such a value is written as null so the batch stays readable.
void AppendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  std::ostringstream s;
  s.imbue(std::locale::classic());
  s << value;
  out += s.str();
}

// An int64_t goes through std::to_string, so every digit is kept, while a double goes through
// AppendNumber; a null nested pointer is written as an empty object.
void AppendValue(std::string& out, const ObjectNode::Value& value) {
  if (const auto* number = std::get_if<double>(&value)) {
    AppendNumber(out, *number);
  } else if (const auto* integer = std::get_if<int64_t>(&value)) {
    out += std::to_string(*integer);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    AppendQuoted(out, *text);
  } else if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
    out.push_back('[');
    for (size_t i = 0; i < list->size(); ++i) {
      if (i > 0) out.push_back(',');
      AppendQuoted(out, (*list)[i]);
    }
    out.push_back(']');
  } else if (const auto* time = std::get_if<DateTime>(&value)) {
    out.push_back('"');
    out += FormatDateTime(*time);
    out.push_back('"');
  } else if (const auto* flag = std::get_if<bool>(&value)) {
    out += *flag ? "true" : "false";
  } else if (const auto* object = std::get_if<std::shared_ptr<const ObjectNode>>(&value)) {
    out += *object ? (*object)->ToJson() : std::string("{}");
  }
}

}  // namespace

// The double overload writes six significant digits, so 1234567.0 becomes 1.23457e+06; the int32_t
// overload widens to int64_t and is written exactly.
void ObjectNode::SetNumber(const std::string& key, double value) { Put(key, value); }
void ObjectNode::SetNumber(const std::string& key, int32_t value) { Put(key, static_cast<int64_t>(value)); }
void ObjectNode::SetNumber(const std::string& key, int64_t value) { Put(key, value); }
void ObjectNode::SetString(const std::string& key, const std::string& value) { Put(key, value); }
// A null pointer is stored as an empty string.
void ObjectNode::SetString(const std::string& key, const char* value) { Put(key, std::string(value ? value : "")); }
void ObjectNode::SetBool(const std::string& key, bool value) { Put(key, value); }
void ObjectNode::SetList(const std::string& key, const std::vector<std::string>& value) { Put(key, value); }

void ObjectNode::SetDateTime(const std::string& key, time_t seconds, int milliseconds) {
  Put(key, DateTime{seconds, milliseconds});
}

void ObjectNode::SetObject(const std::string& key, const ObjectNode& value) {
  // A plain copy of the members: the nested value never changes afterwards.
  Put(key, std::make_shared<const ObjectNode>(value));
}

void ObjectNode::Merge(const ObjectNode& other) {
  // For a key present in both nodes, other's value wins; keys only in this node stay.
  for (const auto& [key, value] : other.m_values) m_values[key] = value;
}

const ObjectNode::Value* ObjectNode::Find(const std::string& key) const {
  const auto it = m_values.find(key);
  return it == m_values.end() ? nullptr : &it->second;
}

std::string ObjectNode::ToJson() const {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : m_values) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out += key;
    out += "\":";
    AppendValue(out, value);
  }
  out.push_back('}');
  return out;
}

void AppendQuoted(std::string& out, const std::string& text) {
  out.push_back('"');
  // Every byte outside these cases, other control bytes and bytes of 0x80 and above included, is
  // copied as it is.
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
}

std::string FormatDateTime(const DateTime& value) {
  std::tm tm{};
  const time_t seconds = value.seconds;
  // When the local time cannot be computed, the all-zero tm gives a date of "1900-01-00 00:00:00"
  // followed by the milliseconds.
  if (!localtime_r(&seconds, &tm)) tm = std::tm{};
  char text[64];
  // Milliseconds are padded to three digits, so 5 becomes ".005".
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, value.milliseconds);
  return text;
}

}  // namespace utils

// Single bytes are judged here (DEL 0x7F and controls other than tab, line feed and carriage
// return are refused); bytes of 0x80 and above are left to the UTF-8 check of the whole string.
bool IsAcceptedText(const std::string& text) {
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80) continue;  // judged with its sequence below
    if (c != '\t' && c != '\n' && c != '\r' && (c < 0x20 || c > 0x7E)) return false;
  }
  return plat::IsValidUtf8(text);
}

void PropertiesNode::SetString(const std::string& key, const std::string& value) {
  // A refused value returns before anything is stored, so an earlier value under the same key
  // stays.
  if (value.size() > kMaxStringBytes) {
    Warn("String property '" + key + "' is too long, value: " + value);
    return;
  }
  if (!IsAcceptedText(value)) {
    Warn("String property '" + key + "' is not valid UTF-8 string, value: " + value);
    return;
  }
  utils::ObjectNode::SetString(key, value);
}

void PropertiesNode::SetString(const std::string& key, const char* value) {
  SetString(key, std::string(value ? value : ""));
}

// Overrides the virtual SetObject, so nested objects are dropped, without a warning, even when the
// call is made through an ObjectNode reference; SetString only hides the base version, so a call
// through an ObjectNode reference stores the string without the checks.
void PropertiesNode::SetObject(const std::string&, const utils::ObjectNode&) {}

}  // namespace sensors_analytics
