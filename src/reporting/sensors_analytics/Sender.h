#pragma once
// Posts batch bodies to the analytics collectors, trying each address in order until one
// answers 200. Each attempt may block for at most 3 seconds.
#include <string>
#include <utility>
#include <vector>

namespace sensors_analytics {

struct Response {
  int status = 0;  // HTTP status; -1 when the transfer failed
  std::string body;  // on a failed transfer, the library's error text
  // Header lines, trimmed and split at the first colon; a line without one (the status line)
  // has the value "present".
  std::vector<std::pair<std::string, std::string>> headers;
};

class Sender {
 public:
  explicit Sender(std::vector<std::string> urls) : m_urls(std::move(urls)) {}

  // True at the first 200. Otherwise a line on standard error with the last answer's body.
  bool Send(const std::string& body, const std::string& cookie) const;

  const std::vector<std::string>& Urls() const { return m_urls; }

 private:
  std::vector<std::string> m_urls;
};

// One POST of a form body; cookie goes into a "Cookie" header when not empty.
Response Post(const std::string& url, const std::string& body, const std::string& cookie);

}  // namespace sensors_analytics
