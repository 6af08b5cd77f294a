/*
 * Decodes the body an analytics collector route receives, in a fixed order: form fields, URL
 * decoding, strict Base64, optional gzip inflation, then the JSON array split. DecodeSensorsBody
 * runs the steps and stops at the first one that fails, turning its reason into a refused
 * DecodedBatch through Refuse. Each step function clears its output before it starts. Inflation is
 * capped by kMaxInflatedBatch, and each array element must be a JSON object.
 */
#include "Collector.h"

#include <zlib.h>

#include <climits>

#include "JsonText.h"

namespace makersim {
namespace {

// Returns the value of one hex digit in either case, or -1 so the caller can refuse the escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Covers the standard alphabet only: '=', '-', '_' and whitespace give -1, so StrictBase64Decode
// handles padding itself.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The batch comes back with ok false and no events, so a caller only has to check ok.
DecodedBatch Refuse(std::string why) {
  DecodedBatch d;
  d.error = std::move(why);
  return d;
}

}  // namespace

// Example: "a+b%2Fc" becomes "a b/c". A truncated or non-hex escape fails and leaves out holding
// the text decoded so far.
bool FormUrlDecode(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // The two digits must sit at i+1 and i+2, so a trailing "%" or "%2" fails.
      if (i + 2 >= in.size()) return false;
      const int hi = HexValue(in[i + 1]), lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      // The byte may be any value, NUL included; this step does not check the text.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return true;
}

// The length must be a multiple of 4, '=' may appear only as the last one or two characters, and
// whitespace is refused. Example: "TWE=" has pad 1 and gives the two bytes "Ma". Empty input
// succeeds with empty output.
bool StrictBase64Decode(std::string_view in, std::string& out) {
  out.clear();
  if (in.size() % 4 != 0) return false;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    const bool last = i + 4 == in.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = in[i + static_cast<size_t>(k)];
      // A '=' in the first two positions of a group, or in any group but the last, falls through
      // to Base64Value and fails.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return false;  // a character after padding
      v[k] = Base64Value(c);
      if (v[k] < 0) return false;
    }
    const uint32_t group = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12) |
                           (static_cast<uint32_t>(v[2]) << 6) | static_cast<uint32_t>(v[3]);
    // The top byte is always emitted. One '=' drops the last byte and "==" drops the last two.
    out.push_back(static_cast<char>(group >> 16));
    if (pad < 2) out.push_back(static_cast<char>(group >> 8));
    if (pad < 1) out.push_back(static_cast<char>(group));
  }
  return true;
}

// Fills out with at most limit inflated bytes, using a 64 KiB chunk on the stack.
bool Gunzip(std::string_view in, size_t limit, std::string& out, std::string& error) {
  out.clear();
  // avail_in is a zlib uInt, so larger input cannot be handed over in one go.
  if (in.size() > UINT_MAX) {
    error = "gzip data too large";
    return false;
  }
  z_stream zs{};
  // A windowBits of 31 (15 plus 16) makes zlib accept only a gzip wrapper with the largest window.
  if (inflateInit2(&zs, 31) != Z_OK) {
    error = "inflateInit2 failed";
    return false;
  }
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char chunk[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    const size_t got = sizeof chunk - zs.avail_out;
    // The check runs before the append, so out never grows past limit. The error set here is kept,
    // because the message below is only written when error is empty.
    if (out.size() + got > limit) {
      rc = Z_MEM_ERROR;
      error = "inflated batch larger than " + std::to_string(limit) + " bytes";
      break;
    }
    out.append(chunk, got);
    // If zlib returns Z_OK with no output and no input left, the stream is truncated. The loop
    // ends instead of asking for more.
    if (rc == Z_OK && got == 0 && zs.avail_in == 0) {
      rc = Z_BUF_ERROR;  // the input ended inside the stream
      break;
    }
  }
  // avail_in is read before inflateEnd. Bytes left after the end of the stream, such as a second
  // gzip member, are refused.
  const size_t leftOver = zs.avail_in;
  inflateEnd(&zs);
  if (rc == Z_STREAM_END && leftOver == 0) return true;
  if (error.empty()) {
    error = rc == Z_STREAM_END ? "bytes after the gzip stream" : "bad gzip data (zlib " + std::to_string(rc) + ")";
  }
  // On failure no partial text reaches the caller.
  out.clear();
  return false;
}

// Field order does not matter, and a field without '=' has an empty value.
DecodedBatch DecodeSensorsBody(std::string_view body) {
  std::string dataList, gzip;
  bool haveData = false, haveGzip = false;
  size_t pos = 0;
  // The <= keeps a trailing empty field after a final '&'. An empty body gives one empty field,
  // which is skipped, and then "no data_list field".
  while (pos <= body.size()) {
    size_t amp = body.find('&', pos);
    if (amp == std::string_view::npos) amp = body.size();
    const std::string_view field = body.substr(pos, amp - pos);
    pos = amp + 1;
    const size_t eq = field.find('=');
    const std::string_view name = field.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : field.substr(eq + 1);
    // Names are compared before URL decoding, so an encoded name such as "data%5Flist" is ignored.
    if (name != "data_list" && name != "gzip") continue;  // other fields are not ours to judge
    bool& seen = name == "data_list" ? haveData : haveGzip;
    if (seen) return Refuse("field " + std::string(name) + " given twice");
    seen = true;
    if (!FormUrlDecode(value, name == "data_list" ? dataList : gzip)) {
      return Refuse("bad URL encoding in " + std::string(name));
    }
  }
  if (!haveData) return Refuse("no data_list field");
  // A missing gzip field leaves gzip empty, which is handled like "0".
  if (haveGzip && gzip != "0" && gzip != "1") return Refuse("gzip must be 0 or 1");
  std::string decoded;
  // Because '+' has already become a space, a client must send a Base64 '+' as %2B or the value is
  // refused.
  if (!StrictBase64Decode(dataList, decoded)) return Refuse("data_list is not Base64");
  std::string text;
  if (gzip == "1") {
    std::string error;
    if (!Gunzip(decoded, kMaxInflatedBatch, text, error)) return Refuse(error);
  } else {
    text = std::move(decoded);
  }
  DecodedBatch d;
  if (!SplitJsonArray(text, d.events, d.error)) return Refuse(d.error);
  // Checker starts each element after whitespace, so its first byte decides whether it is an
  // object. An empty array passes with no events.
  for (const auto& e : d.events) {
    if (e.empty() || e[0] != '{') return Refuse("a batch element is not an object");
  }
  d.ok = true;
  return d;
}

}  // namespace makersim
