/*
 * Checks the part lists built from fixture tables: part order and each descriptor's keys,
 * thumbnail naming for both genders, the mascot list's sizes and items, and describe's labels.
 * Each test points the tables at a fresh temporary root, so labels such as "Eyesラベル5" or "black色"
 * are the fixture's.
 */
#include "recipe/parts.h"

#include <gtest/gtest.h>

#include "recipe/recipe_test_data.h"

namespace mirune {
namespace {

using testing::TempDir;

class PartsTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_fixture_root(root_.path()); }
  TempDir root_;
};

// Collects each entry's id in list order.
std::vector<std::string> ids_of(const Json& list) {
  std::vector<std::string> ids;
  for (const Json& entry : list) ids.push_back(entry["id"]);
  return ids;
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Throws for a missing part, so the test fails instead of reading past the list.
const Json& part_of(const Json& list, const std::string& id) {
  for (const Json& part : list) {
    if (part["id"] == id) return part;
  }
  throw std::out_of_range(id);
}

TEST_F(PartsTest, ListsHoldTheirPartsInOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ids_of(parts("female")), (V{"style", "eyes", "eye_angle", "eye_color", "hair_color", "bangs", "hair_back",
                                        "eyebrows", "face_shape", "expression", "age", "bust", "outfit"}));
  EXPECT_EQ(ids_of(parts("male")), (V{"style", "eyes", "eye_angle", "eye_color", "hair_color", "hair_back", "eyebrows",
                                      "facial_hair", "face_shape", "expression", "age", "body", "outfit"}));
  EXPECT_EQ(ids_of(parts("mascot")), (V{"key_color", "proportion", "face_impression", "stance"}));
  // Gender is compared exactly, so "Male" and the default both give the women's list.
  EXPECT_EQ(parts("Male"), parts("female"));
  EXPECT_EQ(parts(), parts("female"));
  EXPECT_EQ(part_of(parts("male"), "hair_back")["label"], "髪型");
  EXPECT_EQ(part_of(parts("female"), "hair_back")["label"], "後ろ髪・髪型");

  for (const char* gender : {"female", "male"}) {
    const Json list = parts(gender);
    // Only the style descriptor has required, default and note, and it is always first.
    EXPECT_EQ(keys_of(list[0]), (V{"id", "label", "kind", "required", "default", "items", "note"})) << gender;
    for (size_t i = 1; i < list.size(); ++i) EXPECT_EQ(keys_of(list[i]), (V{"id", "label", "kind", "items"}));
    EXPECT_EQ(list[0]["required"], true);
    EXPECT_EQ(list[0]["default"], "C");
  }
  EXPECT_EQ(parts("female")[0]["note"], "目カタログを添付できるのは C・D（A・Bは文字だけ）");
  EXPECT_EQ(parts("male")[0]["note"], "目カタログを添付できるのは C（A・B・Dは文字だけ）");
}

TEST_F(PartsTest, ItemsCarryThumbnailsByTheNamingRules) {
  const Json women = parts("female");
  const Json men = parts("male");
  // The style item at index 2 is C in the fixture's preset order.
  EXPECT_EQ(part_of(women, "style")["items"][2],
            Json({{"id", "C"}, {"ja", "C 標準"}, {"thumb", "thumbs/style_C.jpg"}}));
  EXPECT_EQ(part_of(men, "style")["items"][0]["thumb"], "thumbs/m_style_A.jpg");
  EXPECT_EQ(part_of(women, "eyes")["items"][4],
            Json({{"id", "5"}, {"ja", "Eyesラベル5"}, {"thumb", "thumbs/eyes_5.jpg"}}));
  EXPECT_EQ(part_of(men, "eyes")["items"][0]["thumb"], "thumbs/m_eyes_1.jpg");
  // Men have no eye-angle table, so this path has no "m_".
  EXPECT_EQ(part_of(men, "eye_angle")["items"][2]["thumb"], "thumbs/eye_angle_3.jpg");  // shared pictures
  EXPECT_EQ(part_of(men, "face_shape")["items"][3],
            Json({{"id", "square"}, {"ja", "四角いあご"}, {"thumb", "thumbs/m_face_shape_4.jpg"}}));
  EXPECT_EQ(part_of(men, "face_shape")["items"][4]["thumb"], "thumbs/m_face_shape_5.jpg");
  EXPECT_EQ(part_of(women, "face_shape")["items"][3]["thumb"], "thumbs/face_shape_4.jpg");
  EXPECT_EQ(part_of(men, "outfit")["items"][9]["thumb"], "thumbs/m_outfit_10.jpg");
  EXPECT_EQ(part_of(men, "body")["items"][0]["thumb"], "thumbs/m_body_1.jpg");
  // Swatch items carry a colour instead of a thumbnail.
  EXPECT_EQ(part_of(women, "hair_color")["items"][0], Json({{"id", "black"}, {"ja", "black色"}, {"color", "#15151a"}}));
  for (const Json* choice : {&part_of(women, "expression"), &part_of(men, "expression"), &part_of(women, "bust")}) {
    EXPECT_EQ((*choice)["kind"], "choice");
    for (const Json& item : (*choice)["items"]) EXPECT_TRUE(item["thumb"].is_null()) << item;
  }
}

TEST_F(PartsTest, MascotList) {
  const Json list = parts("mascot");
  // Key colours, proportions, face impressions and stances, in list order. No mascot part is
  // marked required.
  const size_t counts[] = {12, 3, 3, 6};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i]["items"].size(), counts[i]);
    EXPECT_FALSE(list[i].contains("required"));
  }
  EXPECT_EQ(list[0]["items"][11], Json({{"id", "black"}, {"ja", "黒"}, {"color", "#222222"}}));
  EXPECT_EQ(list[3]["items"][5], Json({{"id", "6"}, {"ja", "ぺこり"}, {"thumb", "thumbs/ma_stance_6.jpg"}}));
  EXPECT_EQ(list[1]["label"], "頭身");
}

TEST_F(PartsTest, DescribeGivesTheLabelsOfTheChosenValues) {
  // Thirteen entries for the men's list. bangs is dropped because men have no such part, and the
  // missing eyes give "".
  const Json man = describe({{"gender", "male"}, {"face_shape", "square"}, {"style", "C"}, {"bangs", "1"}});
  EXPECT_EQ(man.size(), 13u);
  EXPECT_EQ(man["face_shape"], "四角いあご");
  EXPECT_EQ(man["style"], "C 標準");
  EXPECT_EQ(man["eyes"], "");
  EXPECT_FALSE(man.contains("bangs"));

  // With no gender the women's list is used. The number 3, the unknown "ash pink" and the padded "
  // 10s" each give "".
  const Json woman = describe({{"facial_hair", "2"},
                               {"eyes", 3},
                               {"hair_color", "ash pink"},
                               {"bangs", "2"},
                               {"eye_color", "blue"},
                               {"age", " 10s"}});
  EXPECT_FALSE(woman.contains("facial_hair"));
  EXPECT_EQ(woman["eyes"], "");  // exact text equality: the number 3 is no id
  EXPECT_EQ(woman["hair_color"], "");
  EXPECT_EQ(woman["age"], "");
  EXPECT_EQ(woman["bangs"], "Bangsラベル2");
  EXPECT_EQ(woman["eye_color"], "blue色");

  // Parts that were not chosen still appear, with "".
  const Json mascot = describe({{"gender", "mascot"}, {"key_color", "mint"}, {"stance", "3"}});
  EXPECT_EQ(
      mascot,
      Json({{"key_color", "ミント"}, {"proportion", ""}, {"face_impression", ""}, {"stance", "脱力（座り込み）"}}));
}

}  // namespace
}  // namespace mirune
