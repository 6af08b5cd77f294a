#pragma once
// The download strategy answers are searched as text, not parsed: the service's own
// clients read them this way, so a member written with a blank after its colon ("code": 0)
// does not count as success. Numbers are plain decimal digits; one that does not fit a
// 32-bit signed integer reads as absent.
#include <cstdint>
#include <string_view>
#include <string>
#include <vector>

// The text holds "code":0 exactly.
bool HasSuccessCode(std::string_view text);
// From the first "data" on; empty when there is none.
std::string_view DataSection(std::string_view text);
// The digits after the quoted key and the first ':' after it (blanks skipped); 0 when the
// key, the digits or a value within int32 are missing.
int32_t ScanInt(std::string_view text, std::string_view key);
// The characters up to the next '"' when the value starts with one; otherwise empty.
std::string ScanText(std::string_view text, std::string_view key);
// The value's first four characters are "true".
bool ScanBool(std::string_view text, std::string_view key);
// The ids between "data":[ and the next ']': items are separated by blanks and commas; an
// item of digits (quoted or not) with a positive int32 value is an id; any other item
// (signed, fractional, a word, out of range) is stepped over whole.
std::vector<int32_t> ScanRelationIds(std::string_view text);
