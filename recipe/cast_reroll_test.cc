/*
 * Tests reroll_member against casts made by plan_cast. Each fixture test points the recipe data at
 * a fresh temporary root in SetUp before its body runs. The helpers turn a cast into one value
 * list per key, so that distinctness and bangs counts can be checked across the whole cast after a
 * member is replaced. The cases cover both genders over every cast size, renamed members, fixed
 * parts with key order, mascots, and refused input.
 */
#include "recipe/cast_reroll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "recipe/cast_plan.h"
#include "recipe/recipe_test_data.h"

namespace mirune {
namespace {

using testing::TempDir;

// Each test gets its own TempDir, and SetUp loads the fixture data from it before the test body,
// so no test sees another's files.
class CastRerollTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_fixture_root(root_.path()); }
  TempDir root_;
};

// A member without the key yields "(none)", so two members that both lack it count as a duplicate
// in all_distinct.
std::vector<std::string> values_of(const std::vector<Json>& members, const char* key) {
  std::vector<std::string> values;
  for (const Json& m : members) values.push_back(m.contains(key) ? m[key].get<std::string>() : "(none)");
  return values;
}

// Taken by value so sorting leaves the caller's list alone; after sorting, equal values sit side
// by side, so {"b","a","b"} becomes {"a","b","b"} and adjacent_find stops at the pair.
bool all_distinct(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return std::adjacent_find(values.begin(), values.end()) == values.end();
}

// Keys in the order items() yields them, which is what the key-order check compares against.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Every member of every cast size re-rolled several times: the cast stays as
// distinct as the planner makes it.
TEST_F(CastRerollTest, ARerolledMemberStaysApartFromTheOthers) {
  // Both human genders, every cast size from 2 to CAST_MAX, and twelve planner seeds per size.
  for (const char* gender : {"female", "male"}) {
    for (int n = 2; n <= CAST_MAX; ++n) {
      for (long long seed = 0; seed < 12; ++seed) {
        std::vector<Json> cast = plan_cast({{"gender", gender}}, n, seed);
        for (size_t i = 0; i < cast.size(); ++i) {
          const Json old = cast[i];
          // The reroll seed differs per member and plan, e.g. seed 2 and member 3 give 2*31+3 =
          // 65.
          const Json fresh = reroll_member({{"gender", gender}}, cast, i, seed * 31 + static_cast<long long>(i));
          const std::string where = std::string(gender) + " n=" + std::to_string(n) + " seed=" +
                                    std::to_string(seed) + " i=" + std::to_string(i);
          EXPECT_NE(fresh["name"], old["name"]) << where;  // ten templates leave a new one for every size
          // The new member goes into the cast before the checks, so each later member is re-rolled
          // against a cast that already holds the earlier re-rolled ones.
          cast[i] = fresh;
          EXPECT_TRUE(all_distinct(values_of(cast, "name"))) << where;
          EXPECT_TRUE(all_distinct(values_of(cast, "hair_back"))) << where;
          EXPECT_TRUE(all_distinct(values_of(cast, "hair_color"))) << where;
          EXPECT_TRUE(all_distinct(values_of(cast, "eye_color"))) << where;
          std::map<std::string, int> bangs;
          for (const std::string& b : values_of(cast, "bangs")) ++bangs[b];
          // Women's bangs may be worn by at most two members; for men the limit is the cast size,
          // so no bangs check binds.
          for (const auto& [id, worn] : bangs) EXPECT_LE(worn, std::string(gender) == "male" ? n : 2) << where;
        }
      }
    }
  }
}

// Every name is overwritten with the same text, so the reroll cannot tell templates apart by name
// and must still avoid the first member's template and the third member's new name.
TEST_F(CastRerollTest, RenamedMembersStillHoldTheirTemplates) {
  std::vector<Json> cast = plan_cast({{"gender", "female"}}, 7, 4);
  const std::string first_template = cast[0]["name"];
  for (Json& m : cast) m["name"] = "名無し";
  for (long long seed = 0; seed < 40; ++seed) {
    const Json fresh = reroll_member({{"gender", "female"}}, cast, 1, seed);
    EXPECT_NE(fresh["name"], first_template);  // known from its notes
    EXPECT_NE(fresh["name"], cast[2]["name"]);
  }
}

// Fixed values come through unchanged, the fixed notes are appended after a "。", and the fixed
// keys lead in their own order before the generated ones.
TEST_F(CastRerollTest, FixedPartsStayAndKeysKeepThePlannersOrder) {
  const Json fixed = {{"gender", "female"}, {"outfit", "1"}, {"hair_color", "red"}, {"notes", "魔法学校の生徒"}};
  const std::vector<Json> cast = plan_cast(fixed, 3, 5);
  const Json fresh = reroll_member(fixed, cast, 2, 8);
  EXPECT_EQ(fresh["hair_color"], "red");
  EXPECT_EQ(fresh["outfit"], "1");
  EXPECT_NE(fresh["notes"].get<std::string>().find("。魔法学校の生徒"), std::string::npos);
  EXPECT_EQ(keys_of(fresh), (std::vector<std::string>{"gender", "outfit", "hair_color", "notes", "name", "expression",
                                                       "eyes", "eye_angle", "eyebrows", "face_shape", "hair_back",
                                                       "bangs", "eye_color"}));
  EXPECT_EQ(reroll_member(fixed, cast, 2, 8), fresh);  // one seed, one member
}

// A mascot's name is its motif and, with no notes fixed, its notes are empty; motifs and key
// colours stay unique across the cast after the reroll.
TEST_F(CastRerollTest, MascotsGetAMotifAndAKeyColourOfTheirOwn) {
  for (long long seed = 0; seed < 30; ++seed) {
    std::vector<Json> cast = plan_cast({{"gender", "mascot"}}, 7, seed);
    const Json old = cast[3];
    cast[3] = reroll_member({{"gender", "mascot"}}, cast, 3, seed);
    EXPECT_NE(cast[3]["motif"], old["motif"]);
    EXPECT_EQ(cast[3]["name"], cast[3]["motif"]);
    EXPECT_TRUE(all_distinct(values_of(cast, "motif")));
    EXPECT_TRUE(all_distinct(values_of(cast, "key_color")));
    EXPECT_EQ(cast[3]["notes"], "");
  }
  // With a motif fixed, the name becomes the motif plus the position (index 2 gives クマ3), the
  // fixed notes stay, and any motif key keeps the fixed value.
  const Json bears = {{"gender", "mascot"}, {"motif", "クマ"}, {"notes", "森の仲間"}};
  const Json third = reroll_member(bears, plan_cast(bears, 3, 1), 2, 9);
  EXPECT_EQ(third["name"], "クマ3");
  EXPECT_EQ(third["notes"], "森の仲間");
  EXPECT_FALSE(third.contains("motif") && third["motif"] != "クマ");
}

// Index 3 in a three-member cast is outside it, and a one-member cast is below the two-member
// minimum; both raise invalid_argument.
TEST_F(CastRerollTest, ABadIndexOrCastIsRefused) {
  const std::vector<Json> cast = plan_cast(Json::object(), 3, 1);
  EXPECT_THROW(reroll_member(Json::object(), cast, 3, 1), std::invalid_argument);
  EXPECT_THROW(reroll_member(Json::object(), {cast[0]}, 0, 1), std::invalid_argument);
}

}  // namespace
}  // namespace mirune
