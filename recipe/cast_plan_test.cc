/*
 * Exercises the cast planner and its helpers through their results alone. For both genders, every
 * cast size and many seeds, it checks that members stay apart where the planner keeps them apart,
 * and that template preferences win unless earlier members hold them. It also checks that fixed
 * parts are copied to every member without consuming draws, and that the count is coerced to
 * 2..CAST_MAX. Pinned plans for seed 42 catch any change in the order or number of random draws.
 * Helpers flatten members into parallel value lists so checks compare plain strings, and the
 * fixture hands a fresh temporary root to use_fixture_root before each test.
 */
#include "recipe/cast_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "recipe/mascot.h"
#include "recipe/recipe_test_data.h"

namespace mirune {
namespace {

using testing::TempDir;

// Each test gets its own TempDir, handed to use_fixture_root in SetUp; root_ lives as long as the
// fixture, so the path stays valid for the whole test body.
class CastPlanTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_fixture_root(root_.path()); }
  TempDir root_;
};

// One entry per member in member order, so positions line up across keys; a missing key becomes
// "(none)", so two members lacking the key count as a duplicate in all_distinct.
std::vector<std::string> values_of(const std::vector<Json>& members, const char* key) {
  std::vector<std::string> values;
  for (const Json& m : members) values.push_back(m.contains(key) ? m[key].get<std::string>() : "(none)");
  return values;
}

// Taken by value so sorting leaves the caller's list alone; after sorting, any duplicate is
// adjacent, e.g. {b,a,b} sorts to {a,b,b} and adjacent_find stops at the first b.
bool all_distinct(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return std::adjacent_find(values.begin(), values.end()) == values.end();
}

// Searches the women's table before the men's and returns the first template whose ja name
// matches; an unknown name throws std::out_of_range carrying the name, so a stray member fails the
// test loudly.
const Archetype& template_named(const std::string& name) {
  for (const auto* table : {&ARCHETYPES, &ARCHETYPES_MALE}) {
    for (const Archetype& a : *table) {
      if (a.ja == name) return a;
    }
  }
  throw std::out_of_range(name);
}

// Keys come out in the object's own iteration order; MembersKeepTheKeyOrder compares them against
// lists that are not alphabetical.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Sweeps both genders, every size from 2 to CAST_MAX and 60 seeds; seed * 7919 - 100 spreads the
// seeds and includes negative ones, e.g. seed 0 gives -100.
TEST_F(CastPlanTest, CharacterCastsKeepTheirMembersApart) {
  for (const char* gender : {"female", "male"}) {
    const bool male = std::string(gender) == "male";
    for (int n = 2; n <= CAST_MAX; ++n) {
      for (long long seed = 0; seed < 60; ++seed) {
        const std::vector<Json> members = plan_cast({{"gender", gender}}, n, seed * 7919 - 100);
        const std::string where = std::string(gender) + " n=" + std::to_string(n) + " seed=" + std::to_string(seed);
        ASSERT_EQ(members.size(), static_cast<size_t>(n)) << where;
        EXPECT_TRUE(all_distinct(values_of(members, "name"))) << where;
        EXPECT_TRUE(all_distinct(values_of(members, "hair_back"))) << where;
        EXPECT_TRUE(all_distinct(values_of(members, "hair_color"))) << where;
        EXPECT_TRUE(all_distinct(values_of(members, "eye_color"))) << where;
        // Men get no bangs at all, so the only value counted is "(none)"; women always wear bangs,
        // and no id may appear more than twice.
        std::map<std::string, int> bangs;
        for (const std::string& b : values_of(members, "bangs")) ++bangs[b];
        for (const auto& [id, worn] : bangs) {
          EXPECT_EQ(id == "(none)", male) << where;
          if (!male) {
            EXPECT_LE(worn, 2) << where;
          }
        }
        // With nothing but gender fixed, each member copies notes, expression and face shape from
        // the template its name points to.
        for (const Json& m : members) {
          const Archetype& t = template_named(m["name"]);
          EXPECT_EQ(m["notes"], t.note);
          EXPECT_EQ(m["expression"], t.expression);
          EXPECT_EQ(m["face_shape"], t.face_shape);
          EXPECT_EQ(m.contains("age"), !t.age.empty()) << where;  // only two men's templates carry an age
          // facial_hair is present on every man and on no woman.
          EXPECT_EQ(m.contains("facial_hair"), male);
        }
      }
    }
  }
}

// Preferences come first: a member passes over one of its template's
// preferences only when earlier members already hold it (bangs: twice), and
// a hair colour preference only when it is not in the cast's spread or an
// earlier member took it as a preference of its own.
TEST_F(CastPlanTest, TemplatePreferencesComeFirst) {
  for (const char* gender : {"female", "male"}) {
    for (long long seed = 0; seed < 150; ++seed) {
      // The size cycles through 2..7 with the seed, e.g. seed 13 gives 2 + 13 % 6 = 3.
      const std::vector<Json> members = plan_cast({{"gender", gender}}, 2 + seed % 6, seed);
      std::vector<std::string> colours = values_of(members, "hair_color");
      for (size_t i = 0; i < members.size(); ++i) {
        const Archetype& t = template_named(members[i]["name"]);
        // Counts members before i holding id under key; a missing key reads as "" and never
        // matches a real id.
        auto held_before = [&](const char* key, const std::string& id) {
          int count = 0;
          for (size_t j = 0; j < i; ++j) count += members[j].value(key, "") == id;
          return count;
        };
        // Walking preferences in order up to the one worn, each one passed over must already
        // belong to exactly one earlier member.
        for (const std::string& pref : t.hair_back) {
          if (members[i]["hair_back"] == pref) break;
          EXPECT_EQ(held_before("hair_back", pref), 1) << gender << " seed " << seed << " member " << i;
        }
        // Bangs may be shared by two, so a skipped bangs preference must already be worn twice
        // before member i.
        for (const std::string& pref : t.bangs) {
          if (members[i]["bangs"] == pref) break;
          EXPECT_EQ(held_before("bangs", pref), 2) << "seed " << seed << " member " << i;
        }
        for (const std::string& pref : t.hair_color) {
          if (members[i]["hair_color"] == pref) break;
          // A skipped colour that nobody wears was never in the cast's spread and needs no holder.
          auto holder = std::find(colours.begin(), colours.end(), pref);
          if (holder == colours.end()) continue;  // not in the spread
          const size_t j = holder - colours.begin();
          const Archetype& other = template_named(members[j]["name"]);
          // Otherwise the holder must come earlier and must list that colour among its own
          // template's preferences.
          EXPECT_LT(j, i) << gender << " seed " << seed << " member " << i;
          EXPECT_NE(std::find(other.hair_color.begin(), other.hair_color.end(), pref), other.hair_color.end());
        }
      }
    }
  }
}

// Fixed keys keep the front in the order given, and planned keys follow in a set order; women get
// bangs and no facial_hair, body or age.
TEST_F(CastPlanTest, MembersKeepTheKeyOrder) {
  using V = std::vector<std::string>;
  const std::vector<Json> women = plan_cast({{"gender", "female"}, {"outfit", "1"}, {"name", "x"}}, 3, 5);
  EXPECT_EQ(keys_of(women[0]), (V{"gender", "outfit", "name", "notes", "expression", "eyes", "eye_angle", "eyebrows",
                                  "face_shape", "hair_back", "bangs", "hair_color", "eye_color"}));
  // A template's own extra replaces the fixed one, as for メガネの秀才; every other man keeps the fixed
  // "scar", and age sits before the hair keys only where the template has one.
  for (const Json& m : plan_cast({{"gender", "male"}, {"extra", "scar"}}, 7, 11)) {
    V expected = {"gender",    "extra",    "name",       "notes",       "expression", "eyes",
                  "eye_angle", "eyebrows", "face_shape", "facial_hair", "body"};
    if (m.contains("age")) expected.push_back("age");
    expected.insert(expected.end(), {"hair_back", "hair_color", "eye_color"});
    EXPECT_EQ(keys_of(m), expected);
    EXPECT_EQ(m["extra"], m["name"] == "メガネの秀才" ? "wearing thin rectangular glasses" : "scar");
  }
}

// Non-empty fixed values are copied to every member; a fixed note is appended after the template's
// note with 。, and the empty expression fixes nothing, so the template's expression wins.
TEST_F(CastPlanTest, FixedPartsAreShared) {
  const Json fixed = {{"hair_color", "red"}, {"eye_color", "ash"},        {"hair_back", "3"}, {"bangs", "1"},
                      {"eyes", "2"},         {"notes", "魔法学校の生徒"}, {"expression", ""}};
  for (long long seed : {1, 2, 3}) {
    for (const Json& m : plan_cast(fixed, 6, seed)) {
      EXPECT_EQ(m["hair_color"], "red");
      EXPECT_EQ(m["eye_color"], "ash");
      EXPECT_EQ(m["hair_back"], "3");
      EXPECT_EQ(m["bangs"], "1");
      EXPECT_EQ(m["eyes"], "2");
      const Archetype& t = template_named(m["name"]);
      EXPECT_EQ(m["notes"], t.note + "。魔法学校の生徒");
      EXPECT_EQ(m["expression"], t.expression);  // an empty value fixes nothing
    }
  }
  // A fixed part draws nothing: the other parts come out as without it.
  const std::vector<Json> free_plan = plan_cast(Json::object(), 4, 9);
  const std::vector<Json> with_fixed_eyes = plan_cast({{"eye_color", "blue"}}, 4, 9);
  EXPECT_EQ(values_of(free_plan, "hair_color"), values_of(with_fixed_eyes, "hair_color"));
}

// Fixing 20s removes 頼れる上官 and 老練な師匠, while 30-40s removes only 老練な師匠; every member carries the
// fixed age either way.
TEST_F(CastPlanTest, FixedAgeNarrowsTheMen) {
  std::set<std::string> seen_30s;
  for (long long seed = 0; seed < 80; ++seed) {
    for (const Json& m : plan_cast({{"gender", "male"}, {"age", "20s"}}, 7, seed)) {
      EXPECT_NE(m["name"], "頼れる上官");
      EXPECT_NE(m["name"], "老練な師匠");
      EXPECT_EQ(m["age"], "20s");
    }
    for (const Json& m : plan_cast({{"gender", "male"}, {"age", "30-40s"}}, 7, seed)) {
      EXPECT_NE(m["name"], "老練な師匠");
      EXPECT_EQ(m["age"], "30-40s");
      seen_30s.insert(m["name"].get<std::string>());
    }
  }
  // Across 80 seeds the 30-40s template must turn up at least once, showing it is kept rather than
  // dropped.
  EXPECT_TRUE(seen_30s.count("頼れる上官"));
  // Women's templates carry no age, so a fixed age keeps all ten.
  std::set<std::string> women;
  for (long long seed = 0; seed < 40; ++seed) {
    for (const Json& m : plan_cast({{"age", "10s"}}, 7, seed)) women.insert(m["name"].get<std::string>());
  }
  EXPECT_EQ(women.size(), 10u);
}

TEST_F(CastPlanTest, CountIsHeldToTheCastSizes) {
  const std::pair<Json, size_t> cases[] = {{1, 2},
                                           {0, 2},
                                           {-3, 2},
                                           {8, 7},
                                           {100, 7},
                                           {"4", 4},
                                           {3.9, 3},
                                           {-5.5, 2},
                                           {true, 2},
                                           {"007", 7},
                                           {"99999999999999999999", 7},
                                           {1e300, 7},
                                           {" 3 ", 3},
                                           {"-5", 2},
                                           {"-15", 2},
                                           {"+6", 6}};
  for (const auto& [n, expected] : cases) EXPECT_EQ(plan_cast(Json::object(), n, 1).size(), expected) << n;
  // null, non-numeric text, a decimal string, an array and an object cannot be made a whole number
  // and must throw std::invalid_argument.
  for (const Json& bad : {Json(nullptr), Json("abc"), Json("3.5"), Json::array(), Json::object()}) {
    EXPECT_THROW(plan_cast(Json::object(), bad, 1), std::invalid_argument) << bad;
  }
}

TEST_F(CastPlanTest, SameSeedSamePlan) {
  for (const Json& fixed : {Json::object(), Json({{"gender", "male"}}), Json({{"gender", "mascot"}})}) {
    // Each kind of cast must repeat exactly for one seed and differ between seeds 1 and 2.
    EXPECT_EQ(plan_cast(fixed, 7, 123456789), plan_cast(fixed, 7, 123456789));
    EXPECT_NE(plan_cast(fixed, 7, 1), plan_cast(fixed, 7, 2));
  }
  // Pinned: a plan must not change between platforms or releases unnoticed.
  const std::vector<Json> women = plan_cast(Json::object(), 5, 42);
  // Seed 42 with five women must give exactly this order of names and hair colours.
  EXPECT_EQ(values_of(women, "name"), (std::vector<std::string>{"おっとり", "元気", "無口", "天然", "ツンデレ"}));
  EXPECT_EQ(values_of(women, "hair_color"), (std::vector<std::string>{"pink", "red", "white", "black", "light_brown"}));
  // Men's and mascot plans read no catalogue; these values were checked
  // against an independent re-computation of the draws in their set order, so
  // a swapped or extra draw shows here even when every property still holds.
  using V = std::vector<std::string>;
  const std::vector<Json> men = plan_cast({{"gender", "male"}}, 4, 42);
  const std::vector<Json> mascots = plan_cast({{"gender", "mascot"}}, 4, 42);
  const std::tuple<const std::vector<Json>*, const char*, V> pinned[] = {
      {&men, "name", {"メガネの秀才", "クール", "お調子者", "一匹狼"}},
      {&men, "hair_back", {"6", "5", "8", "9"}},
      {&men, "hair_color", {"black", "white", "light_brown", "orange"}},
      {&men, "eye_color", {"purple", "pink", "gray", "light_blue"}},
      {&mascots, "motif", {"おにぎり", "雲", "タコ", "ウサギ"}},
      {&mascots, "key_color", {"blue", "brown", "orange", "mint"}},
      {&mascots, "proportion", {"2", "3", "1", "2"}},
      {&mascots, "face_impression", {"2", "1", "3", "2"}},
      {&mascots, "stance", {"2", "1", "4", "3"}},
  };
  for (const auto& [plan, key, expected] : pinned) EXPECT_EQ(values_of(*plan, key), expected) << key;
  // A three-woman plan from seed 1 keeps its size, and its first member, a woman, has no
  // facial_hair.
  const std::vector<Json> self_test = plan_cast(Json::object(), 3, 1);
  EXPECT_EQ(self_test.size(), 3u);
  EXPECT_FALSE(self_test[0].contains("facial_hair"));
}

// Returns the luma of the hair swatch with this id, or -1 for an unknown id, which sorts before
// every real colour.
double luma_of_hair(const std::string& id) {
  for (const Swatch& s : swatch_table("hair_color")) {
    if (s.id == id) return _luma(s.color);
  }
  return -1.0;
}

// Pins the luma order of the hair swatches, then checks every spread for n distinct colours and a
// two-colour spread for a wide gap.
TEST(HairColourSpread, DistinctColoursAcrossTheBrightness) {
  // The luma order of the swatches, darkest first.
  std::vector<std::string> by_luma;
  for (const Swatch& s : swatch_table("hair_color")) by_luma.push_back(s.id);
  std::stable_sort(by_luma.begin(), by_luma.end(),
                   [](const std::string& a, const std::string& b) { return luma_of_hair(a) < luma_of_hair(b); });
  EXPECT_EQ(by_luma,
            (std::vector<std::string>{"black", "navy", "dark_brown", "red", "light_brown", "purple", "orange",
                                      "light_blue", "pink", "green", "silver", "blonde", "platinum", "white"}));
  // 0.299 * 21 + 0.587 * 21 + 0.114 * 26 = 6.279 + 12.327 + 2.964 = 21.57; a grey like f8f8f8
  // gives 248, since the weights sum to 1.
  EXPECT_NEAR(_luma("#15151a"), 21.57, 1e-9);
  EXPECT_DOUBLE_EQ(_luma("#f8f8f8"), 248.0);

  for (int n = 2; n <= CAST_MAX; ++n) {
    for (long long seed = 0; seed < 100; ++seed) {
      Random rng(seed);
      const std::vector<std::string> picked = _spread_hair_colors(n, rng);
      ASSERT_EQ(picked.size(), static_cast<size_t>(n));
      EXPECT_TRUE(all_distinct(picked));
      if (n == 2) {  // one dark and one bright: at least half the scale apart
        // With these end points the bound is 0.5 * (248 - 21.57) = 113.215.
        EXPECT_GE(std::fabs(luma_of_hair(picked[0]) - luma_of_hair(picked[1])), 0.5 * (248.0 - _luma("#15151a")))
            << seed;
      }
    }
  }
}

// Mascot motifs are distinct and double as names, notes stay empty, and key colours rise strictly
// in luma. The first three proportions differ, and proportion and face_impression repeat every
// three members; the seventh stance equals the first.
TEST(MascotCast, MotifsColoursAndSpreads) {
  for (long long seed = 0; seed < 50; ++seed) {
    for (int n = 2; n <= CAST_MAX; ++n) {
      const std::vector<Json> members = plan_cast({{"gender", "mascot"}}, n, seed);
      ASSERT_EQ(members.size(), static_cast<size_t>(n));
      EXPECT_TRUE(all_distinct(values_of(members, "motif")));
      EXPECT_EQ(values_of(members, "name"), values_of(members, "motif"));
      std::vector<double> lumas;
      for (const Json& m : members) {
        EXPECT_EQ(m["notes"], "");
        // Each key colour is looked up in MASCOT_SWATCH; the size check below fails if one is
        // missing.
        for (const Swatch& s : MASCOT_SWATCH) {
          if (s.id == m["key_color"]) lumas.push_back(_luma(s.color));
        }
      }
      ASSERT_EQ(lumas.size(), members.size());
      // Sorted with no adjacent equal values means strictly rising luma.
      EXPECT_TRUE(std::is_sorted(lumas.begin(), lumas.end()));
      EXPECT_TRUE(std::adjacent_find(lumas.begin(), lumas.end()) == lumas.end());
      for (int i = 3; i < n; ++i) {
        EXPECT_EQ(members[i]["proportion"], members[i - 3]["proportion"]);
        EXPECT_EQ(members[i]["face_impression"], members[i - 3]["face_impression"]);
      }
      if (n >= 3) {
        EXPECT_TRUE(all_distinct({members[0]["proportion"], members[1]["proportion"], members[2]["proportion"]}));
      }
      if (n == 7) {
        EXPECT_EQ(members[6]["stance"], members[0]["stance"]);
      }
    }
  }
  // A fixed motif is shared by all, so names become the motif plus a 1-based index; fixed notes,
  // hook and stance pass through to every member.
  const std::vector<Json> bears = plan_cast(
      {{"gender", "mascot"}, {"motif", "クマ"}, {"notes", "森の仲間"}, {"hook", "赤いスカーフ"}, {"stance", "2"}}, 3,
      4);
  EXPECT_EQ(values_of(bears, "name"), (std::vector<std::string>{"クマ1", "クマ2", "クマ3"}));
  for (const Json& m : bears) {
    EXPECT_EQ(m["motif"], "クマ");
    EXPECT_EQ(m["notes"], "森の仲間");
    EXPECT_EQ(m["hook"], "赤いスカーフ");
    EXPECT_EQ(m["stance"], "2");
  }
}

}  // namespace
}  // namespace mirune
