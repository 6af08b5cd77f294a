#pragma once
// A strict JSON check (RFC 8259: UTF-8 text, no raw control characters in strings, nesting
// up to 64 levels) for what the analytics collector receives. Nothing is converted: the
// caller gets the exact source text of each element, so a test sees the client's bytes.
#include <string>
#include <string_view>
#include <vector>

namespace makersim {

// True when text is one JSON array; items gets each element's text. On failure, why (with
// the byte offset) in error.
bool SplitJsonArray(std::string_view text, std::vector<std::string>& items, std::string& error);

}  // namespace makersim
