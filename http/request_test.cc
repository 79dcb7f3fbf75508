/*
 * Tests the request helpers through tables of inputs: to_whole_number's conversion of JSON values,
 * json_body's acceptance of objects only, percent_decode, url_path_names' split of a relative path
 * into names, and text_field. Each failing row names its input in the message.
 */
#include "http/request.h"

#include <gtest/gtest.h>

#include <climits>

namespace mirune {
namespace {

TEST(WholeNumber, CutsTowardZeroAndAcceptsDecimalText) {
  // Numbers are cut toward zero (2.7 gives 2, -5.5 gives -5) and saturate at LLONG_MAX or
  // LLONG_MIN. A numeric string too far below zero gives -LLONG_MAX instead. Strings may carry
  // spaces and a sign, and booleans give 1 and 0.
  const struct {
    const char* json;
    long long expected;
  } cases[] = {
      {"2", 2},     {"-3", -3},   {"2.7", 2},     {"-5.5", -5},   {"0.9", 0},  {"true", 1},
      {"false", 0}, {"\"4\"", 4}, {"\" 12 \"", 12}, {"\"+3\"", 3}, {"\"-7\"", -7}, {"1e3", 1000},
      {"1e300", LLONG_MAX}, {"-1e300", LLONG_MIN}, {"\"99999999999999999999\"", LLONG_MAX},
      {"\"-99999999999999999999\"", -LLONG_MAX}, {"18446744073709551615", LLONG_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(to_whole_number(Json::parse(c.json)), c.expected) << c.json;
  // Null, arrays, objects, empty or sign-only strings, and strings with a fraction, letters, hex
  // or two numbers all throw RequestError.
  for (const char* bad : {"null", "[]", "{}", "\"\"", "\"2.5\"", "\"zwei\"", "\"0x10\"", "\"1 2\"", "\"-\""}) {
    EXPECT_THROW(to_whole_number(Json::parse(bad)), RequestError) << bad;
  }
}

TEST(JsonBody, EmptyIsTheEmptyObjectAndOnlyObjectsPass) {
  HttpRequest r;
  // An empty body reads as the empty object.
  EXPECT_EQ(json_body(r), Json::object());
  r.body = R"({"a": "ミルネ", "b": [1]})";
  EXPECT_EQ(json_body(r).begin().key(), "a");
  // Valid JSON that is no object throws, as do broken JSON and a string holding the invalid UTF-8
  // byte 0xff.
  for (const char* bad : {"[1]", "\"text\"", "3", "null", "{broken", "{\"a\": \"\xff\"}"}) {
    r.body = bad;
    EXPECT_THROW(json_body(r), RequestError) << bad;
  }
  HttpRequest bad_length;
  bad_length.bad_length = true;
  EXPECT_THROW(json_body(bad_length), RequestError);
}

// "+" stays "+"; an undecodable byte becomes U+FFFD (EF BF BD), and escapes that are cut short or
// not hex are kept as written.
TEST(PercentDecode, Utf8WithReplacementAndPlusKept) {
  EXPECT_EQ(percent_decode("%E3%83%9F%E3%83%AB%E3%83%8D"), "ミルネ");
  EXPECT_EQ(percent_decode("a+b%20c"), "a+b c");
  EXPECT_EQ(percent_decode("%2e%2E%2f"), "../");
  EXPECT_EQ(percent_decode("%ff%41"), "\xEF\xBF\xBD" "A");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz%"), "%zz%");
}

TEST(UrlPathNames, OneRuleForEveryPathBelowARoot) {
  using Names = std::vector<std::string>;
  // The query and fragment are dropped. An empty, "." or ".." name, a leading or trailing slash, a
  // backslash, or an encoded slash, backslash or NUL gives nullopt.
  const struct {
    std::string path;
    std::optional<Names> names;
  } cases[] = {
      {"", Names{}},
      {"a/b.png", Names{"a", "b.png"}},
      {"%E5%80%99%E8%A3%9C/1.png?v=2#top", Names{"候補", "1.png"}},
      {"a%20b/c+d", Names{"a b", "c+d"}},
      {"..", std::nullopt},
      {"a/../b", std::nullopt},
      {"a/%2e%2E/b", std::nullopt},
      {"./a", std::nullopt},
      {"a//b", std::nullopt},
      {"a/", std::nullopt},
      {"/a", std::nullopt},
      {"a%2Fb/c", std::nullopt},
      {"a%5Cb/c", std::nullopt},
      {"a\\b", std::nullopt},
      {"a/b.png%00.txt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_path_names(c.path), c.names) << c.path;
}

// Only non-empty strings come back; numbers, "", null and missing keys all give "".
TEST(TextField, OnlyNonEmptyText) {
  const Json obj = Json::parse(R"({"a": "x", "b": 3, "c": "", "d": null})");
  EXPECT_EQ(text_field(obj, "a"), "x");
  for (const char* key : {"b", "c", "d", "missing"}) EXPECT_EQ(text_field(obj, key), "") << key;
}

}  // namespace
}  // namespace mirune
