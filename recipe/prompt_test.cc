/*
 * Checks build against the fixture resource root: exact prompt text for an empty, a male and a
 * full female selection, which conditional lines appear for small selections, when the eye sheet
 * is attached, and which styles throw. Catalogue phrases come from recipe_test_data.h ("Eyes 2",
 * "Back 3"), while men's rows, face shapes, expressions and eye angles come from tables.cc, so
 * both sources show in the expected strings. Expected texts are spelled out in full, so any change
 * of wording or order fails.
 */
#include "recipe/prompt.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "recipe/recipe_test_data.h"

namespace mirune {
namespace {

using testing::TempDir;

// Must match FRAMING in tables.cc word for word; a change there has to be made here too.
const std::string FRAMING_LINE =
    "Character portrait, bust-up shot, facing straight toward the viewer (front view). The whole head including "
    "the top of the hair is fully inside the frame with a little margin above it, and both shoulders are fully "
    "visible. Solid white background, vertical 3:4. Single character only. No text.";
// The words of fixture preset C, the default style.
const std::string ART_C = "Art style: modern anime style, clean lineart, cel shading.";
const std::string OPENING = ART_C + "\n" + FRAMING_LINE + "\n";

class PromptTest : public ::testing::Test {
 protected:
  // Only the style-C sheets exist, one for women and one for men, so styles A and D never get an
  // eye reference.
  void SetUp() override { testing::use_fixture_root(root_.path(), {"eyes_C_m_bw.png", "eyes_C_bw.png"}); }
  TempDir root_;
};

TEST_F(PromptTest, EmptySelection) {
  // A null selection, an empty object and an empty gender with a null style all fall back to
  // female and style C, giving only the three opening lines.
  for (const Json& sel : {Json::object(), Json(nullptr), Json({{"gender", ""}, {"style", nullptr}})}) {
    const BuildResult r = build(sel);
    EXPECT_EQ(r.prompt, OPENING + "Female character.");
    EXPECT_TRUE(r.refs.empty());
    // With nothing chosen the description holds only "female", and the name falls back to
    // NEW_CHARACTER_NAME for both key and file name.
    EXPECT_EQ(r.db_entry, Json::parse(R"({"新キャラ": {"attr_ja": "", "desc_en": "female",
                                            "file_name": "新キャラ.png"}})"));
  }
}

// Men's ids are read from the MALE rows in tables.cc: eyes "3" is the 切れ長 row, hair_back "5" the
// center-parted row, outfit "3" the suit.
TEST_F(PromptTest, ManInASuit) {
  const Json sel = {{"gender", "male"},   {"style", "C"},          {"age", "20s"},           {"body", "2"},
                    {"facial_hair", "1"}, {"eyes", "3"},           {"eye_angle", "tsurime"}, {"eyebrows", "4"},
                    {"hair_back", "5"},   {"face_shape", "sharp"}, {"expression", "smile"},  {"outfit", "3"}};
  const BuildResult r = build(sel);
  // Expression "smile" gives EXPRESSION's "gentle smile", not the fixture catalogue's "never
  // used"; the tsurime line is the EYE_ANGLE phrase verbatim, and the blank line before the eye
  // note is the empty entry build pushes.
  EXPECT_EQ(r.prompt,
            OPENING +
                "Male character.\n"
                "Age: young man in his twenties.\n"
                "Body type: average build.\n"
                "Facial hair: clean-shaven.\n"
                "Eyes: narrow almond-shaped eyes, long and slim with tapering outer corners, cool look.\n"
                "Eye angle: upturned eyes; the outer corners are clearly raised above the inner corners and the "
                "upper eyelid line slants upward toward the temples. Sharp, confident gaze.\n"
                "Eyebrows: straight horizontal sharp eyebrows.\n"
                "Hair: center-parted medium hair.\n"
                "Face shape: slim face with a sharp, pointed V-shaped chin and a narrow jaw.\n"
                "Expression: gentle smile.\n"
                "Outfit: business suit with necktie.\n"
                "\n"
                "The attached image is a catalog sheet of numbered eye shapes. Draw the eyes in the shape of "
                "option 3 on that sheet. Use it only for the eye shape; ignore its hair, face, skin and colors. "
                "Hair, eye color and everything else follow the description above.");
  // The men's style-C sheet is attached because eyes "3" has a phrase and the file exists.
  ASSERT_EQ(r.refs.size(), 1u);
  EXPECT_EQ(std::filesystem::path(r.refs[0]), root_.path() / "app" / "refs" / "eyes_C_m_bw.png");
  EXPECT_EQ(r.db_entry,
            Json({{"新キャラ",
                   {{"attr_ja", ""},
                    {"desc_en",
                     "male, young man in his twenties, average build, center-parted medium hair, narrow "
                     "almond-shaped eyes, long and slim with tapering outer corners, cool look, straight horizontal "
                     "sharp eyebrows, clean-shaven, slim face with a sharp, pointed V-shaped chin and a narrow jaw, "
                     "wearing business suit with necktie"},
                    {"file_name", "新キャラ.png"}}}}));
}

TEST_F(PromptTest, WomanWithEveryLine) {
  // facial_hair and body are set for a woman but produce no line in the expected prompt.
  const Json sel = {{"style", "C"},
                    {"age", "20s"},
                    {"bust", "2"},
                    {"extra", "Freckles "},
                    {"eyes", "2"},
                    {"eye_color", "blue"},
                    {"eye_angle", "tareme"},
                    {"eyebrows", "1"},
                    {"hair_back", "3"},
                    {"bangs", "4"},
                    {"hair_color", "Ash Pink"},
                    {"face_shape", "round"},
                    {"expression", "shy"},
                    {"outfit", "1"},
                    {"outfit_free", "  Red KIMONO  "},
                    {"notes", "　元気な子 "},
                    {"free", " holding a cat "},
                    {"name", " 花子 "},
                    {"facial_hair", "2"},
                    {"body", "3"}};
  const BuildResult r = build(sel);
  // Age and bust keep the fixture's capitals; "Freckles ." keeps the untrimmed space of extra, the
  // notes lose their ideographic space, and outfit_free replaces outfit "1".
  EXPECT_EQ(r.prompt,
            OPENING +
                "Female character.\n"
                "Age: Young Woman.\n"
                "Bust: Bust 2.\n"
                "Also: Freckles .\n"
                "Eyes: Eyes 2; eye color: blue tone.\n"
                "Eye angle: droopy eyes; the outer corners are clearly lower than the inner corners and the upper "
                "eyelid line slants downward toward the temples. Soft, gentle gaze.\n"
                "Eyebrows: Brows 1.\n"
                "Hair: Back 3; Bangs 4; hair color: Ash Pink.\n"
                "Face shape: very round face with full cheeks and a short, wide rounded chin; the face is almost "
                "as wide as it is tall.\n"
                "Expression: shy, slightly embarrassed smile with a light blush.\n"
                "Outfit: Red KIMONO.\n"
                "Character notes: 元気な子\n"
                "Additional instructions from the user (accessories, pose, etc.). If any of these conflict with an "
                "item above (including outfit, expression, pose or framing), follow THESE instructions and ignore "
                "the conflicting item above: holding a cat\n"
                "\n"
                "The attached image is a catalog sheet of numbered eye shapes. Draw the eyes in the shape of "
                "option 2 on that sheet. Use it only for the eye shape; ignore its hair, face, skin and colors. "
                "Hair, eye color and everything else follow the description above.");
  // The description lower-cases the catalogue phrases ("young woman", "back 3") and the free
  // outfit, but keeps "Ash Pink" and the face-shape text as given.
  EXPECT_EQ(r.db_entry["花子"]["desc_en"],
            "female, young woman, Ash Pink hair, back 3, bangs 4, blue tone eyes, eyes 2, brows 1, very round face "
            "with full cheeks and a short, wide rounded chin; the face is almost as wide as it is tall, Freckles , "
            "holding a cat, wearing red kimono");
  // attr_ja holds the trimmed notes, and the trimmed name " 花子 " is the key.
  EXPECT_EQ(r.db_entry["花子"]["attr_ja"], "元気な子");
  EXPECT_EQ(r.db_entry["花子"]["file_name"], "花子.png");
}

// Lines after the opening three for small selections.
TEST_F(PromptTest, LinesAreWrittenOnlyUnderTheirConditions) {
  // Cases in order: "10s" hides bust; bust alone shows; male drops bust and bangs; "robot" reads
  // as female and its body "2" gives no line; a colour alone still writes its Eyes or Hair line;
  // "standard" eye angle is empty; whitespace-only texts, tab and ideographic space included,
  // count as empty; an array as notes is dropped while the numbers 42 and 7 become text; a
  // "square" face or eyes "7" give nothing for a woman.
  struct Case {
    Json sel;
    std::string tail;  // the prompt after OPENING
  };
  const Case cases[] = {
      {{{"age", "10s"}, {"bust", "3"}}, "Female character.\nAge: Teen Girl."},
      {{{"bust", "3"}}, "Female character.\nBust: Bust 3."},
      {{{"age", "20s"}, {"bust", "3"}}, "Female character.\nAge: Young Woman.\nBust: Bust 3."},
      {{{"gender", "male"}, {"bust", "2"}, {"bangs", "1"}}, "Male character."},
      {{{"gender", "robot"}, {"body", "2"}}, "Female character."},
      {{{"eye_color", "green"}}, "Female character.\nEyes: eye color: green tone."},
      {{{"hair_color", "blonde"}}, "Female character.\nHair: hair color: blonde tone."},
      {{{"eye_angle", "standard"}}, "Female character."},
      {{{"outfit", "2"}, {"outfit_free", " \t　"}}, "Female character.\nOutfit: Outfit 2."},
      {{{"notes", "  　"}, {"free", " "}, {"extra", ""}}, "Female character."},
      {{{"notes", Json::array({"a"})}, {"name", 42}, {"free", 7}},
       "Female character.\n"
       "Additional instructions from the user (accessories, pose, etc.). If any of these conflict with an item "
       "above (including outfit, expression, pose or framing), follow THESE instructions and ignore the "
       "conflicting item above: 7"},
      {{{"face_shape", "square"}, {"eyes", "7"}}, "Female character."},
  };
  for (const Case& c : cases) EXPECT_EQ(build(c.sel).prompt, OPENING + c.tail) << c.sel.dump();
  // A numeric name becomes the key "42".
  EXPECT_TRUE(build({{"name", 42}}).db_entry.contains("42"));
  // With only a hair colour the description is the gender plus "Ash Pink hair", with no empty
  // pieces between.
  EXPECT_EQ(build({{"hair_color", "Ash Pink"}}).db_entry["新キャラ"]["desc_en"], "female, Ash Pink hair");
}

TEST_F(PromptTest, EyeSheetIsAttachedOnlyWhenItFits) {
  struct Case {
    Json sel;
    std::string sheet;  // "" when none is attached
  };
  // A numeric eyes 3 counts like "3"; "9" is past the five men's eye rows; style D has no sheet
  // here; an empty id attaches nothing.
  const Case cases[] = {
      {{{"gender", "male"}, {"eyes", "3"}, {"style", "A"}}, ""},  // no men's sheet for A
      {{{"gender", "male"}, {"eyes", 3}}, "eyes_C_m_bw.png"},
      {{{"gender", "male"}, {"eyes", "9"}}, ""},  // not in the men's table
      {{{"eyes", "5"}}, "eyes_C_bw.png"},
      {{{"eyes", "5"}, {"style", "D"}}, ""},
      {{{"eyes", ""}}, ""},
  };
  for (const Case& c : cases) {
    const BuildResult r = build(c.sel);
    if (c.sheet.empty()) {
      EXPECT_TRUE(r.refs.empty()) << c.sel.dump();
      // Without a sheet the note text must be absent too, not only the path.
      EXPECT_EQ(r.prompt.find("catalog sheet"), std::string::npos) << c.sel.dump();
    } else {
      ASSERT_EQ(r.refs.size(), 1u) << c.sel.dump();
      EXPECT_EQ(std::filesystem::path(r.refs[0]).filename(), c.sheet);
      const std::string id = text_form(c.sel["eyes"]);
      // The two newlines are the blank line build puts before the eye note.
      EXPECT_NE(r.prompt.find("\n\nThe attached image is a catalog sheet of numbered eye shapes. Draw the eyes in "
                              "the shape of option " +
                              id + " on that sheet."),
                std::string::npos);
    }
  }
}

TEST_F(PromptTest, UnknownStyleFailsTheBuild) {
  // Style ids are matched exactly: an unknown id and a lower-case "c" both throw RecipeError.
  EXPECT_THROW(build({{"style", "Z"}}), RecipeError);
  EXPECT_THROW(build({{"style", "c"}}), RecipeError);
  // An empty style means C, so it does not throw.
  EXPECT_EQ(build({{"style", ""}}).prompt.substr(0, ART_C.size()), ART_C);
  EXPECT_NO_THROW(build({{"gender", "mascot"}, {"style", "Z"}}));  // mascots have no style
}

}  // namespace
}  // namespace mirune
