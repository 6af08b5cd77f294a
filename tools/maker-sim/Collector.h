#pragma once
// The analytics collector's side of a batch: a form body "data_list=D&gzip=1" where D is the
// URL-encoded Base64 of a gzip stream of a JSON array of records ("gzip=0" or no gzip field:
// D is Base64 of the array itself). Every step checks its input; the inflated text is
// limited, so a small body cannot make the simulator allocate without bound.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace makersim {

constexpr size_t kMaxInflatedBatch = 64u << 20;

struct DecodedBatch {
  bool ok = false;
  std::vector<std::string> events;  // each element's JSON text, as sent
  std::string error;                // why it was refused
};

DecodedBatch DecodeSensorsBody(std::string_view body);

// The steps, for tests of the pieces. Each returns false on bad input.
bool FormUrlDecode(std::string_view in, std::string& out);  // %XX and '+' as space
bool StrictBase64Decode(std::string_view in, std::string& out);
bool Gunzip(std::string_view in, size_t limit, std::string& out, std::string& error);

}  // namespace makersim
