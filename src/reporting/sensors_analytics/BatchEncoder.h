#pragma once
// The request body of one batch: "data_list=" + URL-encoded Base64 of the gzip stream of
// "[" records joined by "," "]", then "&gzip=1".
#include <string>
#include <string_view>
#include <vector>

namespace sensors_analytics {

std::string BatchText(const std::vector<std::string>& records);

// A gzip stream (deflate level 9, 32 KB window, memory level 8, default strategy). False,
// with a line on standard error, when the compressor refuses.
bool GzipCompress(std::string_view data, std::string& out);

// The body for a batch text. False when compression failed.
bool EncodeBatchBody(const std::string& batchText, std::string& body);

}  // namespace sensors_analytics
