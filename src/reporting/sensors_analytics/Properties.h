#pragma once
// Typed property values of the analytics client and their JSON text. An ObjectNode keeps its
// members ordered by key in byte order, which is the order they are written in; the text
// has no white space and no \u escapes.
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace sensors_analytics {
namespace utils {

struct DateTime {
  time_t seconds = 0;
  int milliseconds = 0;
};

class ObjectNode {
 public:
  // The alternatives, in this order: number, integer, string, list, date-time, boolean,
  // nested object.
  using Value = std::variant<double, int64_t, std::string, std::vector<std::string>, DateTime, bool,
                             std::shared_ptr<const ObjectNode>>;

  ObjectNode() = default;
  ObjectNode(const ObjectNode&) = default;
  ObjectNode& operator=(const ObjectNode&) = default;
  virtual ~ObjectNode() = default;

  // A key that exists gets the new value.
  void SetNumber(const std::string& key, double value);
  void SetNumber(const std::string& key, int32_t value);
  void SetNumber(const std::string& key, int64_t value);
  void SetString(const std::string& key, const std::string& value);
  void SetString(const std::string& key, const char* value);
  void SetBool(const std::string& key, bool value);
  void SetList(const std::string& key, const std::vector<std::string>& value);
  void SetDateTime(const std::string& key, time_t seconds, int milliseconds);
  virtual void SetObject(const std::string& key, const ObjectNode& value);

  // Copies every member of other over this node's.
  void Merge(const ObjectNode& other);
  bool Has(const std::string& key) const { return m_values.count(key) != 0; }
  const Value* Find(const std::string& key) const;
  void Remove(const std::string& key) { m_values.erase(key); }
  void Clear() { m_values.clear(); }
  size_t Size() const { return m_values.size(); }
  const std::map<std::string, Value>& Values() const { return m_values; }

  // "{" members "}", keys written as they are.
  std::string ToJson() const;

 protected:
  void Put(const std::string& key, Value value) { m_values[key] = std::move(value); }

 private:
  std::map<std::string, Value> m_values;
};

// A quoted JSON string: '"' and '\' escaped, and backspace, tab, line feed, form feed and
// carriage return as \b \t \n \f \r; every other byte is copied.
void AppendQuoted(std::string& out, const std::string& text);

// "%04d-%02d-%02d %02d:%02d:%02d.%03d" of the local time, without quotes.
std::string FormatDateTime(const DateTime& value);

}  // namespace utils

// The properties of one event, or the super properties. Strings are kept only when they
// are at most 8192 bytes of UTF-8 whose single bytes are printable ASCII, tab, line feed or
// carriage return; otherwise the property is left out with a line on standard error.
// Nested objects are never kept.
class PropertiesNode : public utils::ObjectNode {
 public:
  void SetString(const std::string& key, const std::string& value);
  void SetString(const std::string& key, const char* value);
  void SetObject(const std::string& key, const utils::ObjectNode& value) override;
};

// True for text the string rule above accepts, length aside.
bool IsAcceptedText(const std::string& text);

}  // namespace sensors_analytics
