/*
 * Checks the shared JSON helpers against exact expectations: the byte-for-byte text of the compact
 * and pretty writers, which values count as empty, and how outside text is refused for nesting too
 * deep, for not being JSON, or for not being an object.
 */
#include "common/json.h"

#include <gtest/gtest.h>

namespace mirune {
namespace {

TEST(Json, CompactUsesBlankAfterSeparatorsAndKeepsOrderAndJapanese) {
  Json obj = Json::object();
  obj["z"] = 1;
  obj["a"] = Json::array({1, "二"});
  obj["e"] = Json::object();
  // The keys come out as inserted (z, a, e), not sorted, and the kanji is written as it is rather
  // than escaped.
  EXPECT_EQ(dump_compact(obj), R"({"z": 1, "a": [1, "二"], "e": {}})");
  EXPECT_EQ(dump_compact(nullptr), "null");
  EXPECT_EQ(dump_compact("a\"b"), R"("a\"b")");
}

TEST(Json, PrettyIndentsByTwoWithEmptyContainersInline) {
  Json obj = Json::object();
  obj["selection"] = Json::object();
  obj["refs"] = Json::array();
  obj["name"] = "ミルネ";
  EXPECT_EQ(dump_pretty(obj),
            "{\n  \"selection\": {},\n  \"refs\": [],\n  \"name\": \"ミルネ\"\n}");
}

TEST(Json, EmptyValues) {
  // Floating zero counts as empty as well as integer zero, while an object whose only member is
  // null does not.
  for (const Json& v : {Json(nullptr), Json(false), Json(0), Json(0.0), Json(""),
                        Json::array(), Json::object()}) {
    EXPECT_TRUE(is_empty_value(v)) << v.dump();
  }
  for (const Json& v : {Json(true), Json(-1), Json(0.5), Json(" "), Json::array({0}),
                        Json::object({{"a", nullptr}})}) {
    EXPECT_FALSE(is_empty_value(v)) << v.dump();
  }
}

TEST(Json, OutsideTextNestedDeeperThanTheLimitIsRefusedBeforeParsing) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // At exactly the limit the text still parses: the outer array holds one element, the next array
  // in.
  EXPECT_EQ(parse_outside_json(nested(MAX_JSON_DEPTH)).size(), 1u);
  EXPECT_THROW(parse_outside_json(nested(MAX_JSON_DEPTH + 1)), JsonTooDeep);
  // A hundred thousand levels inside a member value are refused by the depth check before the
  // parser could recurse.
  EXPECT_THROW(parse_outside_json(R"({"x": )" + nested(100000) + R"(, "y": 1})"), JsonTooDeep);
  // Brackets inside texts, escaped quotes included, are no nesting.
  const std::string text = "\"" + std::string(200, '[') + "\\\"" + std::string(200, '{') + "\"";
  // The escaped quote must not end the string for the depth count: 200 brackets, one quote and 200
  // braces give 401 characters.
  EXPECT_EQ(parse_outside_json("[" + text + "]")[0].get<std::string>().size(), 401u);
  // Closing brackets first do not make room for more opening ones.
  EXPECT_THROW(parse_outside_json(std::string(100, ']') + nested(MAX_JSON_DEPTH + 1)), JsonTooDeep);
  EXPECT_THROW(parse_outside_json("{not json"), Json::exception);
  // What the lenient reader of damaged or foreign files makes of the same.
  EXPECT_TRUE(outside_object("{not json").is_null());
  EXPECT_TRUE(outside_object(nested(MAX_JSON_DEPTH + 1)).is_null());
  // Valid JSON that is not an object is still refused.
  EXPECT_TRUE(outside_object("[1]").is_null());
  EXPECT_EQ(outside_object(R"({"a": 1})")["a"], 1);
}

}  // namespace
}  // namespace mirune
