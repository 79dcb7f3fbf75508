/*
 * Pins the whole prompt and database entry of build_mascot for four kinds of selection. These are
 * the bare minimum, a typical bear reached through build(), every field at once with padding and
 * free text, and values that are not ids. The mascot tables are built in, so no fixture data is
 * needed.
 */
#include "recipe/mascot.h"

#include <gtest/gtest.h>

#include "recipe/recipe_test_data.h"

namespace mirune {
namespace {

// A literal copy of MASCOT_STYLE plus its line feed, so that any wording change fails here.
const std::string STYLE_LINES =
    "Professional mascot design, bold clean black outlines, flat pop color palette, solid white background, 3:4 "
    "aspect ratio.\n"
    "Style: flat design (vector illustration look), clean bold uniform black lineart, simple flat colors only. No "
    "gradients, no realistic shading.\n"
    "Composition: one character only, centered, facing front, full body, background completely solid white.\n";
const std::string FORBID = "Forbidden: humans, expression sheets, background props, any text.";

TEST(MascotTest, OnlyTheGender) {
  // Even the bare selection gets the default stance line, and its description is only the two
  // fixed pieces.
  const BuildResult r = build_mascot({{"gender", "mascot"}});
  EXPECT_EQ(r.prompt, STYLE_LINES + "Stance: standing, greeting.\n" + FORBID);
  EXPECT_TRUE(r.refs.empty());
  EXPECT_EQ(r.db_entry, Json::parse(R"({"新マスコット": {"attr_ja": "",
      "desc_en": "mascot character, flat design with bold black outlines", "file_name": "新マスコット.png"}})"));
}

TEST(MascotTest, TheBear) {
  const Json sel = {{"gender", "mascot"}, {"motif", "クマ"},        {"key_color", "brown"},
                    {"proportion", "2"},  {"face_impression", "1"}, {"stance", "5"}};
  const BuildResult r = build(sel);  // build hands mascots over
  EXPECT_EQ(r.prompt, STYLE_LINES +
                          "Subject: a クマ mascot.\n"
                          "Key color: warm brown.\n"
                          "Proportion: 2-heads-tall, classic chibi proportion, cute yet able to move.\n"
                          "Face impression: baby-like: facial parts placed low with a wide forehead, protective "
                          "cuteness.\n"
                          "Stance: proudly puffing out its chest with hands on its hips.\n" +
                          FORBID);
  EXPECT_EQ(r.db_entry["新マスコット"]["desc_en"],
            "mascot character, a クマ, warm brown body, 2-heads-tall, flat design with bold black outlines");
  EXPECT_TRUE(r.refs.empty());
}

TEST(MascotTest, EveryLineInItsPlace) {
  // Every text value is padded and must come out trimmed. "style" and "eyes" are person parts, and
  // they are ignored here without complaint, even the unknown style "Z".
  const Json sel = {{"gender", "mascot"},  {"motif", " owl "},      {"hook", " a tiny crown "},
                    {"key_color", "mint"}, {"proportion", "3"},     {"face_impression", "3"},
                    {"stance", "6"},       {"notes", " 森の番人 "}, {"free", " holding a lantern "},
                    {"name", " ホウ "},    {"style", "Z"},          {"eyes", "3"}};
  const BuildResult r = build(sel);
  // The article is fixed, hence "a owl". Notes and the free text appear after the stance, the free
  // text after the ban.
  EXPECT_EQ(r.prompt,
            STYLE_LINES +
                "Subject: a owl mascot.\n"
                "Key color: mint green.\n"
                "Proportion: 3-heads-tall, dynamic, suited to dancing and action.\n"
                "Face impression: silly and surreal: facial parts spread apart and placed high, hard to tell what "
                "it is thinking.\n"
                "Signature hook: a tiny crown.\n"
                "Stance: bowing politely.\n"
                "Character notes: 森の番人\n" +
                FORBID +
                "\nAdditional instructions from the user (accessories, pose, etc.). If any of these conflict with "
                "an item above (including outfit, expression, pose or framing), follow THESE instructions and "
                "ignore the conflicting item above: holding a lantern");
  // Description order: motif, colour, proportion up to its comma, hook, free text, then the fixed
  // tail.
  EXPECT_EQ(r.db_entry, Json({{"ホウ",
                               {{"attr_ja", "森の番人"},
                                {"desc_en",
                                 "mascot character, a owl, mint green body, 3-heads-tall, a tiny crown, holding a "
                                 "lantern, flat design with bold black outlines"},
                                {"file_name", "ホウ.png"}}}}));
}

TEST(MascotTest, ValuesThatAreNoIds) {
  struct Case {
    Json sel;
    std::string line;  // expected among the lines ("" : no such line)
    std::string missing;
  };
  // "Yellow" misses the lowercase id and is used as written. "   " trims to nothing, so no colour
  // line. Stance "9" falls back to the default. The number 3 is no id, so no proportion line.
  const Case cases[] = {
      {{{"key_color", "yellow"}}, "Key color: lemon yellow.", ""},
      {{{"key_color", "Yellow"}}, "Key color: Yellow.", ""},
      {{{"key_color", " yellow "}}, "Key color: yellow.", "lemon"},  // ids are compared before trimming
      {{{"key_color", "   "}}, "", "Key color"},
      {{{"stance", "9"}}, "Stance: standing, greeting.", ""},
      {{{"proportion", 3}}, "", "Proportion"},
      {{{"proportion", "1"}},
       "Proportion: 1-head-tall, almost a blob, limbs nearly buried in the body, ultimate "
       "looseness.",
       ""},
  };
  for (Case c : cases) {
    c.sel["gender"] = "mascot";
    const std::string prompt = build_mascot(c.sel).prompt;
    if (!c.line.empty()) {
      // The line feeds on both sides match whole lines. That works because these lines are never
      // the first or last of the prompt.
      EXPECT_NE(prompt.find("\n" + c.line + "\n"), std::string::npos) << c.sel.dump();
    }
    if (!c.missing.empty()) {
      EXPECT_EQ(prompt.find(c.missing), std::string::npos) << c.sel.dump();
    }
  }
  // These selections carry no gender at all. build_mascot builds from them anyway, without
  // checking.
  EXPECT_EQ(build_mascot({{"key_color", "yellow"}}).db_entry["新マスコット"]["desc_en"],
            "mascot character, lemon yellow body, flat design with bold black outlines");
  EXPECT_EQ(build_mascot({{"proportion", "1"}}).db_entry["新マスコット"]["desc_en"],
            "mascot character, 1-head-tall, flat design with bold black outlines");
}

}  // namespace
}  // namespace mirune
