// Prompts for another picture of a character that exists already: its
// turnaround sheet, its expression sheet, a new scene, or a touch-up of one
// picture. The parent's own description comes first (built again from its
// recipe, so that words and picture agree), then the task's fixed
// instructions, then the user's words. Thread-safe; reads only the tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recipe/prompt.h"

namespace mirune {

enum class DeriveTask { kTurnaround, kExpressions, kScene, kTouchup };

// "turnaround", "expressions", "scene", "touchup" and back; nothing for an
// unknown id.
std::optional<DeriveTask> derive_task(std::string_view id);
std::string_view derive_task_id(DeriveTask task);

// The page's and the folder name's word: 三面図, 表情シート, 別の場面, 手直し.
std::string_view derive_task_ja(DeriveTask task);

// Whether the task needs the user's words (別の場面 and 手直し do).
bool derive_task_needs_text(DeriveTask task);

// How many expressions an expression sheet holds (a grid of 3 × 2), and the
// ids (of the expression part) it holds unless the user chooses others.
inline constexpr int SHEET_EXPRESSIONS = 6;
const std::vector<std::string>& default_sheet_expressions();

struct DeriveRequest {
  DeriveTask task = DeriveTask::kScene;
  std::string text;                      // the user's words (trimmed)
  std::vector<std::string> expressions;  // kExpressions: SHEET_EXPRESSIONS ids of the expression part
  bool with_turnaround = false;          // the family's 三面図 goes with the parent as the second reference
};

// The prompt for `request` on the parent whose own build is `parent`.
// Throws RecipeError (a Japanese message) when a task that needs words has
// none, or the expressions are not SHEET_EXPRESSIONS known ids.
std::string derive_prompt(const BuildResult& parent, const DeriveRequest& request);

}  // namespace mirune
