/*
 * Packs queued records into one request body. BatchText wraps them in a JSON array, and
 * GzipCompress turns that into a gzip stream with zlib. EncodeBatchBody then Base64-encodes and
 * percent-encodes the result and frames it as form fields.
 */
#include "reporting/sensors_analytics/BatchEncoder.h"

#include <zlib.h>

#include <climits>

#include "platform/Base64.h"
#include "platform/TextConv.h"
#include "reporting/sensors_analytics/Diagnostics.h"

namespace sensors_analytics {
namespace {

constexpr int kLevel = 9;
constexpr int kGzipWindowBits = 31;  // 15 (32 KB window) + 16 (gzip wrapper)
constexpr int kMemLevel = 8;
constexpr size_t kChunk = 32768;


}  // namespace

std::string BatchText(const std::vector<std::string>& records) {
  std::string text = "[";
  for (size_t i = 0; i < records.size(); ++i) {
    if (i > 0) text.push_back(',');
    text += records[i];
  }
  text.push_back(']');
  return text;
}

bool GzipCompress(std::string_view data, std::string& out) {
  out.clear();
  // One call takes at most UINT_MAX input bytes; a batch of 30 records is far below that.
  if (data.size() > UINT_MAX) {
    Warn("Exception during zlib compression: (" + std::to_string(Z_BUF_ERROR) + ") input too large");
    return false;
  }
  z_stream zs{};
  if (deflateInit2(&zs, kLevel, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    Warn("deflateInit2 failed while compressing.");
    return false;
  }
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  char chunk[kChunk];
  int rc = Z_OK;
  // Z_FINISH is passed on every pass; Z_OK means the chunk filled and more output follows, so the
  // loop runs until Z_STREAM_END or an error.
  do {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = static_cast<uInt>(kChunk);
    rc = deflate(&zs, Z_FINISH);
    if (rc == Z_OK || rc == Z_STREAM_END) out.append(chunk, kChunk - zs.avail_out);
  } while (rc == Z_OK);
  // Any other code, such as Z_BUF_ERROR, ends in failure with the stream freed and out emptied.
  if (rc != Z_STREAM_END) {
    Warn("Exception during zlib compression: (" + std::to_string(rc) + ") " + (zs.msg ? zs.msg : ""));
    deflateEnd(&zs);
    out.clear();
    return false;
  }
  deflateEnd(&zs);
  return true;
}

bool EncodeBatchBody(const std::string& batchText, std::string& body) {
  std::string gzip;
  if (!GzipCompress(batchText, gzip)) return false;
  // Base64 output can contain "+", "/" and "=", which carry meaning in a form body, so it is
  // percent-encoded; body is left untouched when compression fails.
  body = "data_list=" + plat::PercentEncode(plat::Base64Encode(gzip)) + "&gzip=1";
  return true;
}

}  // namespace sensors_analytics
