/*
 * Tests derive_prompt and the task id mapping against the shipped tables. Each test builds a
 * parent with build(), asks for one derive task, and checks three things: the parent's description
 * comes before the task's instructions, which come before the user's words; the parent's framing,
 * eye sheet, mascot stance and ban lines are left out; and refusals carry their exact Japanese
 * messages.
 */
#include "recipe/derive.h"

#include <gtest/gtest.h>

#include "recipe/catalog.h"
#include "common/text.h"
#include "recipe/recipe_test_data.h"

namespace mirune {
namespace {

class DeriveTest : public ::testing::Test {
 protected:
  // Runs before every test, because build() and derive_prompt() read the tables, and the sentences
  // expected below are the shipped wording.
  void SetUp() override { testing::use_shipped_data(); }
  // The default parent is a woman with a smile and eye shape 1. Choosing an eye shape is what lets
  // the first test check that no eye catalog sheet goes along with a derived picture.
  BuildResult parent(Json sel = Json{{"gender", "female"}, {"name", "あおい"}, {"expression", "smile"}, {"eyes", "1"}}) {
    return build(sel);
  }
  // rfind(start, 0) only tries a match at position 0, so this is true only for a line that begins
  // with `start`, not one that merely contains it somewhere.
  static bool has_line(const std::string& prompt, const std::string& start) {
    for (const std::string& line : split_lines(prompt)) {
      if (line.rfind(start, 0) == 0) return true;
    }
    return false;
  }
};

TEST_F(DeriveTest, TheParentsDescriptionWithoutItsFramingThenTheTaskThenTheWords) {
  const BuildResult p = parent();
  DeriveRequest scene{DeriveTask::kScene, "  at the beach, waving  ", {}, true};
  const std::string prompt = derive_prompt(p, scene);
  // A prompt that starts with the parent's style line shows the parent's description comes first.
  EXPECT_EQ(prompt.rfind("Art style: ", 0), 0u) << prompt;
  EXPECT_TRUE(has_line(prompt, "Female character."));
  EXPECT_TRUE(has_line(prompt, "Expression: "));
  EXPECT_FALSE(has_line(prompt, "Character portrait, bust-up shot")) << "the parent's framing is left out";
  EXPECT_EQ(prompt.find("catalog sheet of numbered eye shapes"), std::string::npos) << "no eye sheet goes along";
  EXPECT_NE(prompt.find("The first attached image shows this character"), std::string::npos);
  EXPECT_NE(prompt.find("The second attached image is this character's turnaround sheet"), std::string::npos);
  EXPECT_NE(prompt.find("unless the request below names another one"), std::string::npos);
  EXPECT_TRUE(prompt.ends_with("\n\nRequest: at the beach, waving")) << prompt;
  EXPECT_LT(prompt.find("Female character."), prompt.find("Task: a new picture"));

  // Without with_turnaround there must be no turnaround sentence, and a touch-up keeps the outfit.
  const std::string touchup = derive_prompt(p, {DeriveTask::kTouchup, "make the ribbon red", {}, false});
  EXPECT_TRUE(touchup.ends_with("\n\nChange: make the ribbon red"));
  EXPECT_EQ(touchup.find("turnaround sheet (front"), std::string::npos);
  EXPECT_NE(touchup.find("Keep the same outfit."), std::string::npos);
}

TEST_F(DeriveTest, SheetsNeedNoWordsAndTheExpressionSheetReplacesTheExpression) {
  const BuildResult p = parent();
  // Sheet tasks accept empty words: nothing is thrown, and no empty "Request: " tail is added.
  const std::string turnaround = derive_prompt(p, {DeriveTask::kTurnaround, "", {}, false});
  EXPECT_NE(turnaround.find("a front view on the left, a side view facing right in the middle, a back view"),
            std::string::npos);
  EXPECT_FALSE(turnaround.ends_with("Request: "));

  // The six default ids fill the 3 × 2 grid, numbered from the top row. The last one is followed
  // directly by the background instruction.
  const std::string sheet = derive_prompt(p, {DeriveTask::kExpressions, "", default_sheet_expressions(), false});
  EXPECT_FALSE(has_line(sheet, "Expression: ")) << "the sheet's six replace the parent's one";
  EXPECT_NE(sheet.find("top row first: 1. gentle smile; 2. big bright grin"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("6. confident lopsided smirk, one corner of the mouth raised. Plain solid white"),
            std::string::npos) << sheet;
}

TEST_F(DeriveTest, MascotsLoseTheirStanceAndTheirBanOnSheets) {
  // For a mascot parent, the sheet must drop the Forbidden line that bans expression sheets, along
  // with the stance and composition lines. The mascot style's opening line stays.
  const BuildResult p = parent(Json{{"gender", "mascot"}, {"name", "もち"}});
  const std::string prompt = derive_prompt(p, {DeriveTask::kExpressions, "", default_sheet_expressions(), false});
  EXPECT_EQ(prompt.find("Forbidden: humans, expression sheets"), std::string::npos);
  EXPECT_FALSE(has_line(prompt, "Stance: "));
  EXPECT_FALSE(has_line(prompt, "Composition: "));
  EXPECT_TRUE(has_line(prompt, "Professional mascot design"));
}

TEST_F(DeriveTest, RefusalsSayWhatIsMissing) {
  const BuildResult p = parent();
  // Text that is only spaces counts as no words. Two ids are too few. "sad" is refused because it
  // is not in the shipped expression table.
  const struct {
    DeriveRequest request;
    std::string message;
  } cases[] = {
      {{DeriveTask::kScene, "   ", {}, false}, "別の場面では、どう変えるかを書いてください"},
      {{DeriveTask::kTouchup, "", {}, false}, "手直しでは、どう変えるかを書いてください"},
      {{DeriveTask::kExpressions, "", {"smile", "grin"}, false}, "表情シートの表情は6つ選んでください"},
      {{DeriveTask::kExpressions, "", {"smile", "grin", "calm", "shy", "angry", "sad"}, false},
       "表情「sad」は表情の一覧にありません"},
  };
  // ADD_FAILURE records an accepted request without stopping the loop, so every case is tried.
  for (const auto& c : cases) {
    try {
      derive_prompt(p, c.request);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const RecipeError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Every id must survive the trip to a task and back, and an unknown id gives an empty optional.
  for (const char* id : {"turnaround", "expressions", "scene", "touchup"})
    EXPECT_EQ(derive_task_id(*derive_task(id)), id);
  EXPECT_FALSE(derive_task("portrait"));
}

}  // namespace
}  // namespace mirune
