/*
 * Tests the catalogue lookups against fixture data written by use_fixture_root. The failure tests
 * write their own small files, and one test loads the shipped data to check the ids the planner
 * and builder rely on. The _en case table covers gender gating, untrimmed colour fallback, the
 * choice between built-in and catalogue rows, and values of non-text types.
 */
#include "recipe/catalog.h"

#include <gtest/gtest.h>

#include "recipe/parts.h"
#include "recipe/recipe_test_data.h"

namespace mirune {
namespace {

using testing::TempDir;

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_fixture_root(root_.path()); }
  TempDir root_;
};

TEST_F(CatalogTest, EnglishPhraseOfValue) {
  struct Case {
    const char* part;
    Json value;
    const char* gender;
    std::string expected;
  };
  // Each case is part, value, gender and the expected phrase; numbers are looked up by their text
  // form, while null, true, lists and objects count as empty.
  const Case cases[] = {
      {"eye_angle", "standard", "female", ""},
      {"eye_angle", "standard", "male", ""},
      {"eye_angle", "standard", "mascot", ""},
      {"hair_color", "ash pink", "female", "ash pink"},
      {"hair_color", "ash pink", "male", "ash pink"},
      {"hair_color", " blonde", "female", " blonde"},  // colours are used untrimmed
      {"hair_color", "blonde", "female", "blonde tone"},
      {"hair_color", "blonde", "male", "blonde tone"},
      {"eye_color", "gray", "male", "gray tone"},
      {"bangs", "1", "male", ""},
      {"bust", "2", "male", ""},
      {"facial_hair", "2", "female", ""},
      {"body", "3", "female", ""},
      {"facial_hair", "2", "mascot", ""},
      {"body", "3", "Male", ""},
      {"facial_hair", "2", "male", "light stubble (five o'clock shadow) on the jaw and chin"},
      {"eyes", 3, "male", "narrow almond-shaped eyes, long and slim with tapering outer corners, cool look"},
      {"eyes", "9", "male", ""},
      {"eyes", 3, "female", "Eyes 3"},
      {"eyes", "3 ", "female", ""},  // table ids are not trimmed
      {"face_shape", "square", "female", ""},
      {"face_shape", "square", "male", "square face with a strong wide square jaw"},
      {"expression", "smile", "female", "gentle smile"},  // never the catalogue's own expression part
      {"eyes", nullptr, "female", ""},
      {"eyes", "", "female", ""},
      {"eyes", true, "female", ""},
      {"eyes", Json::array({3}), "female", ""},
      {"hair_color", Json::object(), "female", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_en(c.part, c.value, c.gender), c.expected) << c.part << " " << c.value.dump() << " " << c.gender;
  }
  // With no gender given, _en treats the member as a woman, so bangs are written.
  EXPECT_EQ(_en("bangs", "2"), "Bangs 2");  // no gender given: a woman
}

// The men's face_shape table adds "square" and "sharp" as its last rows; only "male" selects men's
// tables, so a mascot gets the catalogue's eyes.
TEST_F(CatalogTest, TablesByGender) {
  const PartTable male_faces = _table("face_shape", "male");
  ASSERT_EQ(male_faces.size(), 5u);
  EXPECT_EQ(male_faces[3].id, "square");
  EXPECT_EQ(male_faces[4].id, "sharp");
  const PartTable female_faces = _table("face_shape", "female");
  ASSERT_EQ(female_faces.size(), 4u);
  EXPECT_EQ(find_row(female_faces, "square"), nullptr);

  EXPECT_EQ(_table("eye_angle", "male").size(), EYE_ANGLE.size());
  EXPECT_EQ(_table("expression", "male")[1].en, EXPRESSION[1].en);
  const PartTable mascot_eyes = _table("eyes", "mascot");  // only "male" selects the men's tables
  ASSERT_EQ(mascot_eyes.size(), 5u);
  EXPECT_EQ(mascot_eyes[0].en, "Eyes 1");
  EXPECT_EQ(_table("hair_back", "male").size(), 10u);
}

// The fixture's hair colours number fifteen in catalogue order; teal has no swatch, so it is grey.
TEST_F(CatalogTest, SwatchesFollowTheCatalogueAndGreyUnknownColours) {
  const Json patches = _swatches("hair_color");
  ASSERT_EQ(patches.size(), 15u);
  EXPECT_EQ(patches[0], Json({{"id", "black"}, {"ja", "black色"}, {"color", "#15151a"}}));
  EXPECT_EQ(patches[14], Json({{"id", "teal"}, {"ja", "teal色"}, {"color", "#888"}}));
  EXPECT_EQ(_swatches("eye_color")[9]["color"], "#8a909a");
}

TEST_F(CatalogTest, StyleWordsFollowTheOrderOfTheAxes) {
  EXPECT_EQ(_style_words("C"), testing::FIXTURE_C_WORDS);
  EXPECT_EQ(_style_words("A"), "1990s anime style, inked lineart, flat colors");
  try {
    _style_words("Z");
    FAIL() << "no error for an unknown style";
  } catch (const RecipeError& e) {
    EXPECT_NE(std::string(e.what()).find("「Z」"), std::string::npos) << e.what();
  }
}

// This catalogue lacks an en label for eyes 1, the bust part, and hair_color items, and preset C
// names no level for the line axis; each error message names the missing key in 「」.
TEST(CatalogFailures, MissingPiecesAreNamed) {
  TempDir root;
  testing::write_file(root.path() / "character_catalog.yaml",
                      "parts:\n  eyes:\n    items:\n      1: {ja: 丸}\n  hair_color:\n    other: 1\n");
  testing::write_file(root.path() / "app" / "styles.yaml",
                      "presets:\n  C: {ja: 標準, era: now}\naxes:\n  era: {levels: {now: modern}}\n"
                      "  line: {levels: {clean: clean}}\n");
  load_recipe_data(root.path());
  auto message_of = [](auto call) -> std::string {
    try {
      call();
    } catch (const RecipeError& e) {
      return e.what();
    }
    return "(no error)";
  };
  EXPECT_NE(message_of([] { _en("eyes", "1"); }).find("「en」"), std::string::npos);
  EXPECT_NE(message_of([] { _en("bust", "1"); }).find("「bust」"), std::string::npos);
  EXPECT_NE(message_of([] { _en("hair_color", "red"); }).find("「items」"), std::string::npos);
  EXPECT_NE(message_of([] { _style_words("C"); }).find("「line」"), std::string::npos);
  // An empty id returns "" before catalogue_items is reached, so the missing bust part raises
  // nothing.
  EXPECT_EQ(_en("bust", ""), "");  // an empty choice never reaches the catalogue
}

// The first load fails on absent files, the second on the unclosed YAML flow list, and that
// message names the catalogue file.
TEST(CatalogLoading, MissingOrBrokenFilesStopTheLoad) {
  TempDir root;
  EXPECT_THROW(load_recipe_data(root.path()), std::runtime_error);
  testing::write_file(root.path() / "character_catalog.yaml", "parts: {eyes: [unclosed\n");
  testing::write_file(root.path() / "app" / "styles.yaml", testing::FIXTURE_STYLES);
  try {
    load_recipe_data(root.path());
    FAIL() << "a malformed catalogue loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("character_catalog.yaml"), std::string::npos) << e.what();
  }
}

// The files we ship hold what the planner, the page and the builder rely on.
TEST(ShippedData, HoldsTheRequiredIdsAndResolves) {
  testing::use_shipped_data();
  auto ids = [](const char* part) {
    std::vector<std::string> out;
    for (const PartRow& row : _gem(part)) {
      EXPECT_FALSE(row.ja.empty()) << part << " " << row.id;
      EXPECT_FALSE(row.en.empty()) << part << " " << row.id;
      out.push_back(row.id);
    }
    return out;
  };
  auto has = [](const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
  };
  const std::pair<const char*, int> numbered[] = {{"eyes", 5}, {"bangs", 6}, {"hair_back", 8}, {"eyebrows", 5}};
  for (const auto& [part, count] : numbered) {
    const std::vector<std::string> list = ids(part);
    for (int i = 1; i <= count; ++i) EXPECT_TRUE(has(list, std::to_string(i))) << part << " " << i;
  }
  EXPECT_TRUE(has(ids("age"), "10s"));
  EXPECT_FALSE(ids("bust").empty());
  EXPECT_FALSE(ids("outfit").empty());
  for (const char* part : {"hair_color", "eye_color"}) {
    const std::vector<std::string> list = ids(part);
    for (const Swatch& swatch : swatch_table(part)) EXPECT_TRUE(has(list, swatch.id)) << part << " " << swatch.id;
  }
  for (const char* preset : {"A", "B", "C", "D"}) EXPECT_FALSE(_style_words(preset).empty());
  // Preset A must come first in the shipped styles file.
  EXPECT_EQ(STY()["presets"].begin().key(), "A");
  EXPECT_EQ(parts("female").size(), 13u);
  EXPECT_EQ(parts("male").size(), 13u);
}

}  // namespace
}  // namespace mirune
