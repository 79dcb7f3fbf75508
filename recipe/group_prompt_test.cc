/*
 * Checks group_prompt's whole text for a pair of people and for three mascots, that the first
 * member decides the kind, and the two refusals. Each test points the tables at a fresh temporary
 * root, so FIXTURE_C_WORDS is style C's wording from the fixture data.
 */
#include "recipe/group_prompt.h"

#include <gtest/gtest.h>

#include "recipe/recipe_test_data.h"

namespace mirune {
namespace {

using testing::TempDir;

class GroupPromptTest : public ::testing::Test {
 protected:
  // The root lives as long as the test object, so the tables it points at stay in place through
  // the test.
  void SetUp() override { testing::use_fixture_root(root_.path()); }
  TempDir root_;
};

TEST_F(GroupPromptTest, TwoCharacters) {
  // The first member has no gender, so the people branch is taken even though the second says
  // female.
  const std::vector<Json> members = {{{"name", "委員長"}, {"notes", "真面目で責任感が強い"}},
                                     {{"name", "元気"}, {"notes", "明るく元気でムードメーカー"}, {"gender", "female"}}};
  EXPECT_EQ(group_prompt("C", members),
            "Art style: " + testing::FIXTURE_C_WORDS +
                ".\n"
                "Group illustration of the 2 characters in the attached reference images, standing together side "
                "by side in one row, upper body (waist up, the same framing as the reference images), each striking "
                "a pose that shows their personality. Solid white background, horizontal 3:2. No text.\n"
                "Keep each character exactly as in their reference image: the same face, hairstyle, hair color, eye "
                "color, facial hair, build and outfit. Draw each character exactly once, in the reference order "
                "from left to right; no extra people.\n"
                "- Reference 1 = 委員長 (真面目で責任感が強い)\n"
                "- Reference 2 = 元気 (明るく元気でムードメーカー)");
}

TEST_F(GroupPromptTest, ThreeMascots) {
  // Three cases of the parenthesised aside: empty notes fall back to the motif クマ, the notes 気まぐれ
  // win over the motif ネコ, and null notes with no motif leave "()".
  const std::vector<Json> members = {
      {{"gender", "mascot"}, {"name", "クマ1"}, {"motif", "クマ"}, {"notes", ""}},
      {{"gender", "mascot"}, {"name", "ネコ"}, {"motif", "ネコ"}, {"notes", "気まぐれ"}},
      {{"gender", "mascot"}, {"name", "謎"}, {"notes", nullptr}},
  };
  EXPECT_EQ(group_prompt("Z", members),  // the style plays no part for mascots
            "Professional mascot design, bold clean black outlines, flat pop color palette, solid white "
            "background, horizontal 3:2.\n"
            "Style: flat design (vector illustration look), clean bold uniform black lineart, simple flat colors "
            "only. No gradients, no realistic shading.\n"
            "Composition: the 3 mascots, full body, facing front, background completely solid white.\n"
            "Group illustration of the 3 mascots in the attached reference images, standing together side by side "
            "in one row, each in a pose that shows its personality.\n"
            "Keep each mascot exactly as in its reference image: the same shape, colors, face and features. Draw "
            "each one exactly once, in the reference order from left to right.\n"
            "Forbidden: humans, background props, any text.\n"
            "- Reference 1 = クマ1 (クマ)\n"
            "- Reference 2 = ネコ (気まぐれ)\n"
            "- Reference 3 = 謎 ()");
}

TEST_F(GroupPromptTest, TheFirstMemberDecidesTheKind) {
  const Json person = {{"name", "A"}, {"gender", "male"}};
  const Json mascot = {{"name", "B"}, {"gender", "mascot"}};
  // The kind follows the first member. The count includes every member, so two people and two
  // mascots still read "the 4 mascots".
  EXPECT_EQ(group_prompt("C", {person, mascot}).rfind("Art style:", 0), 0u);
  EXPECT_EQ(group_prompt("C", {mascot, person}).rfind("Professional mascot design", 0), 0u);
  EXPECT_NE(group_prompt("C", {mascot, person, person, mascot}).find("the 4 mascots, full body"), std::string::npos);
}

TEST_F(GroupPromptTest, Failures) {
  // The second member has only notes, so the missing name is refused. "Z" fails only because a
  // person group needs style words.
  EXPECT_THROW(group_prompt("C", {{{"name", "A"}}, {{"notes", "名無し"}}}), RecipeError);
  EXPECT_THROW(group_prompt("Z", {{{"name", "A"}}}), RecipeError);
}

}  // namespace
}  // namespace mirune
