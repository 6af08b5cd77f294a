// The text scanner of the strategy answers: what it finds, and what it refuses to read.
#include "services/ResponseScanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ResponseScannerTest, SuccessNeedsTheExactCodeText) {
  // Success needs the literal text "code":0. A space after the colon, or a quoted 0, is not
  // accepted.
  EXPECT_TRUE(HasSuccessCode("{\"code\":0,\"data\":{}}"));
  EXPECT_FALSE(HasSuccessCode("{\"code\": 0,\"data\":{}}"));
  EXPECT_FALSE(HasSuccessCode("{\"code\":\"0\"}"));
  EXPECT_FALSE(HasSuccessCode(""));
  // DataSection returns the text from the "data" key to the end of the body, or an empty string
  // when there is no such key.
  EXPECT_EQ(DataSection("{\"code\":0,\"data\":{\"a\":1}}"), "\"data\":{\"a\":1}}");
  EXPECT_EQ(DataSection("{\"code\":0}"), "");
}

TEST(ResponseScannerTest, ValuesOfKeys) {
  const std::string text =
      "{\"slice_count\": 8,\"concurrency\":\t4,\"neg\":-3,\"big\":4294967296,\"max\":2147483647,"
      "\"version\":\"v2\",\"tier\": \"fast\",\"bare\":v3,\"open\":\"cut,\"hit\":true,\"miss\":TRUE,"
      "\"colonless\"}";
  struct IntCase {
    const char* key;
    int32_t value;
  };
  // ScanInt skips a space or tab after the colon. It gives 0 for negatives, values beyond int32
  // such as 4294967296, quoted text, absent keys, and keys without a colon, but keeps 2147483647.
  const IntCase ints[] = {{"slice_count", 8}, {"concurrency", 4}, {"neg", 0},      {"big", 0},
                          {"max", 2147483647}, {"version", 0},   {"absent", 0},  {"colonless", 0}};
  for (const IntCase& c : ints) EXPECT_EQ(ScanInt(text, c.key), c.value) << c.key;

  // ScanText reads only quoted values: a bare word, a number or an unterminated quote gives an
  // empty string. ScanBool accepts only lowercase true, complete.
  EXPECT_EQ(ScanText(text, "version"), "v2");
  EXPECT_EQ(ScanText(text, "tier"), "fast");
  EXPECT_EQ(ScanText(text, "bare"), "");
  EXPECT_EQ(ScanText(text, "slice_count"), "");
  EXPECT_EQ(ScanText(text, "absent"), "");
  EXPECT_EQ(ScanText("{\"open\":\"no end", "open"), "");
  EXPECT_TRUE(ScanBool(text, "hit"));
  EXPECT_FALSE(ScanBool(text, "miss"));
  EXPECT_FALSE(ScanBool(text, "absent"));
  EXPECT_FALSE(ScanBool("{\"hit\":tru", "hit"));
}

TEST(ResponseScannerTest, RelationIdList) {
  using Ids = std::vector<int32_t>;
  struct Case {
    const char* text;
    Ids ids;
  };
  const Case cases[] = {
      {"{\"code\":0,\"data\":[12, 0,7]}", {12, 7}},
      {"{\"code\":0,\"data\":[]}", {}},
      {"{\"code\":0,\"data\":[\"12\",\"7\"]}", {12, 7}},
      {"{\"code\":0,\"data\":[-5,1.5,abc,3,4294967296,2147483647]}", {3, 2147483647}},
      {"{\"code\":0,\"data\":[5,6", {5, 6}},
      {"{\"code\":0,\"data\":[5],\"more\":[6]}", {5}},
      {"{\"code\":0,\"data\": [5]}", {}},
      {"{\"code\":0}", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ScanRelationIds(c.text), c.ids) << c.text;
}

}  // namespace
