/*
 * Builds the prompt for a picture derived from one already built. It keeps the parent's
 * description lines minus framing, adds a keep-identical paragraph, an optional turnaround note,
 * the task's instructions and the user's request. kTasks maps each task to its id and Japanese
 * name for lookups both ways. derive_prompt refuses scene and touchup tasks without request text,
 * and expressions_text refuses an expression sheet with the wrong count or an id missing from
 * EXPRESSION.
 */
#include "recipe/derive.h"

#include <algorithm>
#include <array>

#include "common/text.h"
#include "recipe/catalog.h"
#include "recipe/mascot.h"
#include "recipe/tables.h"

namespace mirune {
namespace {

struct TaskName {
  DeriveTask task;
  std::string_view id;
  std::string_view ja;
};

// One entry per task, giving its id for derive_task and derive_task_id and its Japanese name for
// derive_task_ja and error messages.
constexpr std::array<TaskName, 4> kTasks = {{
    {DeriveTask::kTurnaround, "turnaround", "三面図"},
    {DeriveTask::kExpressions, "expressions", "表情シート"},
    {DeriveTask::kScene, "scene", "別の場面"},
    {DeriveTask::kTouchup, "touchup", "手直し"},
}};

const TaskName& name_of(DeriveTask task) {
  return *std::find_if(kTasks.begin(), kTasks.end(), [&](const TaskName& t) { return t.task == task; });
}

// The parent's lines that say how its own picture was framed, or that
// speak of its eye reference sheet (which a derived picture does not get):
// a derived picture takes its framing from its task instead.
bool framing_line(const std::string& line) {
  // FRAMING and MASCOT_FORBID must match the whole line; the eye-sheet note is matched by its text
  // up to "{n}", so a line with any filled-in number is caught.
  static const std::vector<std::string> exact = {FRAMING, MASCOT_FORBID};
  if (std::find(exact.begin(), exact.end(), line) != exact.end()) return true;
  static const std::string eye_note = EYE_REF_NOTE.substr(0, EYE_REF_NOTE.find("{n}"));
  // rfind(prefix, 0) == 0 tests whether the line starts with the prefix.
  return line.rfind(eye_note, 0) == 0 || line.rfind("Composition: ", 0) == 0 || line.rfind("Stance: ", 0) == 0;
}

// The character as the parent's prompt describes it, without its framing;
// an expression sheet also drops the one expression the parent had.
std::vector<std::string> description_lines(const BuildResult& parent, DeriveTask task) {
  std::vector<std::string> lines;
  // Blank lines are dropped here, so the blank entries derive_prompt adds are the only section
  // breaks in the result.
  for (const std::string& line : split_lines(parent.prompt)) {
    if (line.empty() || framing_line(line)) continue;
    // The sheet lists its own six expressions, so the parent's single expression line would
    // contradict it.
    if (task == DeriveTask::kExpressions && line.rfind("Expression: ", 0) == 0) continue;
    lines.push_back(line);
  }
  return lines;
}

const std::string kKeep =
    "The first attached image shows this character as already drawn. Keep the character identical to it: the same "
    "face, hair style and hair color, eye shape and eye color, skin tone, body type and proportions, the same "
    "accessories, and the same art style, line weight and coloring.";

const std::string kKeepOutfit = " Keep the same outfit unless the request below names another one.";

const std::string kTurnaroundNote =
    "The second attached image is this character's turnaround sheet (front, side and back views): follow it for "
    "every side of the character that the first image does not show.";

const std::string kTurnaround =
    "Task: a character turnaround sheet in one image. Draw this character's full body, from the top of the hair "
    "to the feet, three times side by side at the same height and scale: a front view on the left, a side view "
    "facing right in the middle, a back view on the right. The same outfit in all three, a neutral standing pose "
    "with the arms relaxed slightly away from the body, a calm neutral expression. Plain solid white background, "
    "wide landscape layout, even spacing, nothing cut off at the edges. No text, no labels, no arrows.";

const std::string kExpressionsLead =
    "Task: an expression sheet in one image. Draw six bust-up portraits of this same character in a grid of three "
    "columns and two rows, every cell the same size with the same framing (head and shoulders, facing the "
    "viewer) and the same outfit. Only the expression changes from cell to cell; the face shape, eyes and hair "
    "stay exactly the same. Expressions, left to right, top row first:";

const std::string kExpressionsEnd =
    "Plain solid white background in every cell, with thin even gaps between the cells. No text, no labels, no "
    "numbers.";

const std::string kScene =
    "Task: a new picture of this character in the pose, outfit, place or situation that the request below "
    "describes. Change only what the request asks for; everything it does not mention stays as in the attached "
    "image. Draw a background only when the request names a place. One character only unless the request says "
    "otherwise. No text.";

const std::string kTouchup =
    "Task: redraw the first attached image with only the change that the request below describes, and "
    "everything else kept exactly as it is: the same composition and framing, the same pose, the same background, "
    "the same colors and art style. Do not restyle, re-pose or reframe the picture. No text.";

// Requires exactly SHEET_EXPRESSIONS ids, each found in EXPRESSION; each adds " k. phrase;", and
// the final ';' becomes '.', so two ids would end "... 2. grin.".
std::string expressions_text(const std::vector<std::string>& ids) {
  if (static_cast<int>(ids.size()) != SHEET_EXPRESSIONS)
    throw RecipeError("表情シートの表情は" + std::to_string(SHEET_EXPRESSIONS) + "つ選んでください");
  std::string text = kExpressionsLead;
  for (size_t i = 0; i < ids.size(); ++i) {
    const PartRow* row = find_row(EXPRESSION, ids[i]);
    if (!row) throw RecipeError("表情「" + ids[i] + "」は表情の一覧にありません");
    text += " " + std::to_string(i + 1) + ". " + row->en + ";";
  }
  text.back() = '.';
  return text + " " + kExpressionsEnd;
}

// Each task returns its text; the trailing "" is reached only for a value outside the four cases.
std::string task_text(const DeriveRequest& request) {
  switch (request.task) {
    case DeriveTask::kTurnaround: return kTurnaround;
    case DeriveTask::kExpressions: return expressions_text(request.expressions);
    case DeriveTask::kScene: return kScene;
    case DeriveTask::kTouchup: return kTouchup;
  }
  return "";
}

}  // namespace

// Exact, case-sensitive match on the id; any other text gives nullopt.
std::optional<DeriveTask> derive_task(std::string_view id) {
  for (const TaskName& t : kTasks) {
    if (t.id == id) return t.task;
  }
  return std::nullopt;
}

std::string_view derive_task_id(DeriveTask task) { return name_of(task).id; }
std::string_view derive_task_ja(DeriveTask task) { return name_of(task).ja; }

bool derive_task_needs_text(DeriveTask task) { return task == DeriveTask::kScene || task == DeriveTask::kTouchup; }

const std::vector<std::string>& default_sheet_expressions() {
  static const std::vector<std::string> ids = {"smile", "grin", "calm", "shy", "angry", "smirk"};
  return ids;
}

// The request text is trimmed first, so whitespace alone counts as missing for scene and touchup.
// A turnaround or expression sheet given text still gets a "Request:" line.
std::string derive_prompt(const BuildResult& parent, const DeriveRequest& request) {
  const std::string text = trim(request.text);
  if (derive_task_needs_text(request.task) && text.empty())
    throw RecipeError(std::string(derive_task_ja(request.task)) + "では、どう変えるかを書いてください");
  std::vector<std::string> lines = description_lines(parent, request.task);
  lines.push_back("");
  // Only a scene may change the outfit; every other task is told to keep it.
  const bool outfit_may_change = request.task == DeriveTask::kScene;
  lines.push_back(kKeep + (outfit_may_change ? kKeepOutfit : " Keep the same outfit."));
  if (request.with_turnaround) lines.push_back(kTurnaroundNote);
  lines.push_back("");
  lines.push_back(task_text(request));
  if (!text.empty()) {
    lines.push_back("");
    lines.push_back((request.task == DeriveTask::kTouchup ? "Change: " : "Request: ") + text);
  }
  std::string prompt;
  // Lines are joined with '\n' and no trailing newline, so each "" entry becomes one blank line
  // between sections.
  for (const std::string& line : lines) prompt += (prompt.empty() ? "" : "\n") + line;
  return prompt;
}

}  // namespace mirune
