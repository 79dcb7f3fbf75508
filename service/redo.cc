/*
 * Starts jobs that draw again the missing pictures of a result folder the history lists. A
 * single-character folder has numbered candidates tracked in slots.json; a cast folder has members
 * from its cast record and possibly a group picture. api_redo handles the one picture a request
 * names and answers a refusal with its status and message. continue_pictures takes a list of
 * pictures and returns nothing where api_redo would refuse. Both hold folder_jobs_lock from
 * checking that no job writes into the folder until the new job is in job_table. They build a
 * CandidateRedo or CastRedo and a JobRecord showing what exists and what failed before, then run
 * the drawing on a job thread.
 */
#include "service/redo.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "http/request.h"
#include "platform/file_below.h"
#include "recipe/catalog.h"
#include "recipe/derive.h"
#include "recipe/prompt.h"
#include "results/cast_record.h"
#include "results/records.h"
#include "service/cast_jobs.h"
#include "service/job_table.h"
#include "service/jobs.h"
#include "service/listed_folder.h"
#include "service/settings.h"

namespace mirune {
namespace fs = std::filesystem;
namespace {

// Why a picture is not drawn again, as the reply says it.
struct Refusal {
  // 400 for a missing or out-of-range picture number; 409 where the folder's state forbids drawing
  // again.
  int status;
  std::string message;
};

// Used when neither kind of record can be read, or a derived recipe has no prompt.
const char kUnreadable[] = "この記録の設定が読めないため、描き直せません。";

bool is_file(const fs::path& p) {
  std::error_code ec;
  // symlink_status does not follow links, so a symbolic link never counts as a picture, even one
  // pointing at a file.
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

bool entry_there(const fs::path& p) {
  std::error_code ec;
  // Anything at the path counts, whatever its type, including a dangling link; a failed lookup
  // counts as nothing there. Used to refuse a redo whose file name is already taken, so a job
  // never draws over it.
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// A record file's JSON object, or nothing when it is missing or unreadable.
std::optional<Json> read_object(const fs::path& folder, const char* name, std::size_t max_bytes) {
  const RecordFile file = read_record_file(folder, name, max_bytes);
  // Any state other than kRead, such as missing, too large or unreadable, gives nothing, as does
  // text whose outer value is not an object.
  if (file.state != RecordFile::State::kRead) return std::nullopt;
  Json object = outside_object(file.text);
  if (!object.is_object()) return std::nullopt;
  return object;
}

std::vector<int> numbers_in(const Json& slots, const char* key) {
  std::vector<int> numbers;
  // A missing key or a non-list value gives an empty list; entries that are not integers are
  // skipped.
  if (!slots.contains(key) || !slots[key].is_array()) return numbers;
  for (const Json& n : slots[key]) {
    if (n.is_number_integer()) numbers.push_back(n.get<int>());
  }
  return numbers;
}

// The picture's number from 1 as the request names it.
int picture_number(const Json& body, int most, const std::string& what) {
  const auto it = body.find("picture");
  // The picture is required: absent or null is a 400 asking for it.
  if (it == body.end() || it->is_null()) throw Refusal{400, "描き直す" + what + "を指定してください。"};
  const long long n = to_whole_number(*it);
  // The number must lie within 1..most; with most 0, every number is refused.
  if (n < 1 || n > most) throw Refusal{400, "その" + what + "はこの記録にありません。"};
  return static_cast<int>(n);
}

// A reference of a derived result: a picture of a result folder directly
// inside an output folder of this run, reached without a link.
bool picture_below_roots(const std::string& ref) {
  // A reference is accepted only if it is exactly root/folder/file for some output root and
  // stat_file_below finds a file there. For example, "/out/A/3.png" gives names {"A", "3.png"},
  // and it passes only when a root "/out" rebuilds that same text and A/3.png is a file below it.
  const fs::path p = utf8_path(ref);
  const std::vector<std::string> names = {path_utf8(p.parent_path().filename()), path_utf8(p.filename())};
  for (const fs::path& root : used_roots()) {
    if (path_utf8(root / utf8_path(names[0]) / utf8_path(names[1])) != path_utf8(p)) continue;
    if (stat_file_below(root, names).kind == FileBelow::Kind::kFile) return true;
  }
  return false;
}

// What a folder written before slots.json kept its failures says of one.
const SlotFailure kUntold{"", "前回の生成でできませんでした（理由は記録されていません）"};

// The folder's other failures, carried into the record of the job that
// draws one picture again, so that whoever follows the job still explains
// them: `label` as the record names the slot, `key` as slots.json does.
void carry_failure(JobRecord& record, const SlotFailures& failures, const std::string& key, const std::string& label) {
  const auto it = failures.find(key);
  // A slot recorded as failed but missing from the failures map gets the generic message with an
  // empty cause.
  const SlotFailure& failure = it != failures.end() ? it->second : kUntold;
  // errors and causes are pushed together, so their entries stay paired by position.
  record.errors.push_back(label + ": " + failure.message);
  record.causes.push_back(failure.cause);
}

Json text_or(const Json& recipe, const char* key, const std::string& fallback) {
  const auto it = recipe.find(key);
  // Only a text value is used; a missing key or any other type gives the fallback as JSON text.
  return it != recipe.end() && it->is_string() ? *it : Json(fallback);
}

// The candidates `numbers` of a single-character folder drawn by a new job;
// `redo` (the picture the user asked for) marks its record as one picture
// drawn again, else it goes on as the folder's own job.
std::string start_candidates(const fs::path& folder, const Json& recipe, const Json& slots, int count,
                             const std::vector<int>& numbers, std::optional<int> redo_of) {
  // A missing or non-object selection becomes an empty one, which build() and the name lookup
  // below accept.
  const Json sel = recipe.contains("selection") && recipe["selection"].is_object() ? recipe["selection"] : Json::object();
  // A recognized task marks a derived result, whose references are earlier result pictures rather
  // than the program's sheets.
  const std::optional<DeriveTask> task = derive_task(text_or(recipe, "task", "").get<std::string>());
  CandidateRedo redo;
  redo.folder = folder;
  redo.numbers = numbers;
  redo.count = count;
  redo.failed = numbers_in(slots, "failed");
  redo.failures = slot_failures(slots);
  // A recipe without an engine is drawn with "codex".
  redo.engine = recipe.contains("engine") ? recipe["engine"] : Json("codex");
  redo.recipe = recipe;
  if (task) {
    // A derived result draws from the pictures it came from, as its recipe names them.
    redo.prompt = text_or(recipe, "prompt", "").get<std::string>();
    redo.refs_from_results = true;
    if (recipe.contains("refs") && recipe["refs"].is_array()) {
      // Every reference must be text and pass picture_below_roots, or the whole redo is refused
      // with 409. A recipe with no refs list draws with none.
      for (const Json& ref : recipe["refs"]) {
        if (!ref.is_string() || !picture_below_roots(ref.get<std::string>()))
          throw Refusal{409, "元の画像が見つからないため、描き直せません。元の画像から「この子で」で作り直してください。"};
        redo.refs.push_back(ref.get<std::string>());
      }
    }
    if (redo.prompt.empty()) throw Refusal{409, kUnreadable};
  } else {
    // The reference sheets are the program's own: found afresh where it is installed now.
    BuildResult built = build(sel);
    redo.prompt = text_or(recipe, "prompt", built.prompt).get<std::string>();
    redo.refs = std::move(built.refs);
  }

  JobRecord record;
  record.count = count;
  record.started = epoch_seconds(WallClock::now());
  record.waiting = numbers;
  record.folder = path_utf8(folder);
  record.prompt = redo.prompt;
  // Existing candidate files go into images. A number neither being drawn now nor present but
  // listed as failed carries its old failure. For example, with count 4, numbers {2}, failed {2,
  // 3} and only file 1 present, images holds 1, 2 waits, and only 3 gets an error.
  for (int n = 1; n <= count; ++n) {
    if (is_file(folder / utf8_path(candidate_file_name(n)))) record.images.push_back(files_url(folder, candidate_file_name(n)));
    else if (!std::count(numbers.begin(), numbers.end(), n) && std::count(redo.failed.begin(), redo.failed.end(), n))
      carry_failure(record, redo.failures, std::to_string(n), "候補" + std::to_string(n));
  }
  if (task) {
    // A blank name falls back to NEW_CHARACTER_NAME so the record always shows one.
    std::string name = trim(text_or(sel, "name", "").get<std::string>());
    record.derive = Json{{"task", derive_task_id(*task)},
                         {"task_ja", derive_task_ja(*task)},
                         {"name", name.empty() ? NEW_CHARACTER_NAME : name},
                         {"from", recipe.contains("from") ? recipe["from"] : Json()}};
  }
  if (redo_of) record.redo = Json{{"folder", path_utf8(folder.filename())}, {"picture", *redo_of}};
  // The record is in the table before the thread starts, so run_candidate_redo finds it by id. The
  // lambda holds its own copy of redo.
  const std::string id = job_table().add(std::move(record));
  start_job_thread([id, redo] { run_candidate_redo(id, redo); });
  return id;
}

// slots.json of a single-character folder and its number of candidates.
std::pair<Json, int> candidate_slots(const fs::path& folder) {
  const std::optional<Json> slots = read_object(folder, SLOTS_FILE, MAX_MARKS_BYTES);
  // Without slots.json or an integer count, there is no way to know which candidates belong to the
  // folder, so the redo is refused.
  if (!slots || !slots->contains("count") || !(*slots)["count"].is_number_integer())
    throw Refusal{409, "この記録には、描き直せる画像の記録がありません。"};
  // The count is clamped to 0..99, so a negative count allows no picture and a huge one cannot
  // drive the loops past 99.
  return {*slots, std::clamp((*slots)["count"].get<int>(), 0, 99)};
}

std::string single_redo(const fs::path& folder, const Json& recipe, const Json& body) {
  const auto [slots, count] = candidate_slots(folder);
  const int number = picture_number(body, count, "候補");
  // Anything already at the candidate's name refuses the redo, since the history the client read
  // is out of date.
  if (entry_there(folder / utf8_path(candidate_file_name(number))))
    throw Refusal{409, "候補" + std::to_string(number) + "はもうできています。履歴を読み直してください。"};
  return start_candidates(folder, recipe, slots, count, {number}, number);
}

// A cast folder as a redo or a continuation starts from: its members and
// which of them have a picture, slots.json, style, engine.
CastRedo cast_as_it_is(const fs::path& folder, const Json& recipe) {
  CastRedo redo;
  redo.folder = folder;
  redo.members = recipe.at("members").get<std::vector<Json>>();
  const int count = static_cast<int>(redo.members.size());
  for (int i = 0; i < count; ++i) {
    // images keeps one entry per member, with "" for a member that has no picture file, so indexes
    // into members and images match.
    const fs::path file = folder / utf8_path(member_file_name(folder, i, cast_member_name(redo.members[i])));
    redo.images.push_back(is_file(file) ? path_utf8(file) : "");
  }
  // Missing or unreadable slots give an empty object: no failures, no lineup and no group status.
  const Json slots = read_object(folder, SLOTS_FILE, MAX_MARKS_BYTES).value_or(Json::object());
  redo.slots.count = count;
  redo.slots.failed = numbers_in(slots, "failed");
  redo.slots.group = text_or(slots, "group", "").get<std::string>();
  redo.slots.lineup = numbers_in(slots, "lineup");
  redo.slots.failures = slot_failures(slots);
  // Lineup numbers are 1-based; any outside 1..count is dropped before its size is used for the
  // lineup note.
  std::erase_if(redo.slots.lineup, [&](int n) { return n < 1 || n > count; });
  // A recipe without a style is taken as style "C".
  redo.style = text_or(recipe, "style", "C").get<std::string>();
  redo.engine = recipe.contains("engine") ? recipe["engine"] : Json("codex");
  redo.recipe = recipe;
  return redo;
}

// Member `index`'s prompt (as cast.json keeps it) and references (found
// afresh where the program is installed now), added to `redo`.
void add_member(CastRedo& redo, int index) {
  BuildResult built = build(redo.members[index]);
  const Json& prompts = redo.recipe.contains("prompts") ? redo.recipe["prompts"] : Json();
  redo.indexes.push_back(index);
  // The stored prompt is used only when prompts is a list exactly as long as members and this
  // entry is text. Otherwise the prompt built now is used. indexes, prompts and refs grow together
  // and stay aligned.
  redo.prompts.push_back(prompts.is_array() && prompts.size() == redo.members.size() && prompts[index].is_string()
                             ? prompts[index].get<std::string>()
                             : built.prompt);
  redo.refs.push_back(std::move(built.refs));
}

// The job that draws `redo`'s members and group picture; `redo_of` (the
// picture the user asked for) marks its record as one picture drawn again.
std::string start_cast(const CastRedo& redo, std::optional<Json> redo_of) {
  const fs::path& folder = redo.folder;
  const int count = static_cast<int>(redo.members.size());
  JobRecord record;
  record.cast = true;
  for (int i = 0; i < count; ++i) {
    const std::string file = member_file_name(folder, i, cast_member_name(redo.members[i]));
    // Members with a picture show its URL; the others show none until the job draws them.
    record.members.push_back({cast_member_name(redo.members[i]),
                              redo.images[i].empty() ? std::nullopt : std::optional(files_url(folder, file))});
  }
  const auto drawn_now = [&](int index) { return std::count(redo.indexes.begin(), redo.indexes.end(), index) > 0; };
  for (int i = 0; i < count; ++i) {
    // Failures are 1-based in slots.json, so member i is looked up as i + 1. Only members not
    // drawn now and still without a picture carry an old failure.
    if (!drawn_now(i) && redo.images[i].empty() && std::count(redo.slots.failed.begin(), redo.slots.failed.end(), i + 1))
      carry_failure(record, redo.slots.failures, std::to_string(i + 1), record.members[i].name);
  }
  // Any recorded group status, including "skipped", keeps the group in the record, and so does a
  // requested group redraw.
  record.want_group = !redo.slots.group.empty() || redo.group;
  if (redo.slots.group == "skipped") record.group_status = "作りません";
  // The old group failure is shown only when the group is not being drawn again and no group
  // picture exists.
  if (!redo.group && redo.slots.group == "failed" && !is_file(folder / utf8_path(CAST_GROUP_PICTURE)))
    carry_failure(record, redo.slots.failures, "group", "集合絵");
  record.started = epoch_seconds(WallClock::now());
  // waiting holds 1-based numbers, while indexes are 0-based.
  for (int index : redo.indexes) record.waiting.push_back(index + 1);
  record.folder = path_utf8(folder);
  // Lineup sheets are shown only when both the color and grey sheets exist. The note appears when
  // they covered fewer members than the cast has; for example, 5 members with lineup {1, 2, 4}
  // reads as 3 of 5.
  if (is_file(folder / utf8_path(CAST_COLOR_SHEET)) && is_file(folder / utf8_path(CAST_GREY_SHEET))) {
    record.lineup = std::vector<std::string>{files_url(folder, CAST_COLOR_SHEET), files_url(folder, CAST_GREY_SHEET)};
    const size_t in_sheets = redo.slots.lineup.size();
    if (in_sheets > 0 && in_sheets < redo.members.size())
      record.lineup_note = "ラインナップは " + std::to_string(count) + " 人中 " + std::to_string(in_sheets) + " 人で作りました";
  }
  // A group picture that exists and is not being redrawn shows as already done.
  if (!redo.group && is_file(folder / utf8_path(CAST_GROUP_PICTURE))) {
    record.group = files_url(folder, CAST_GROUP_PICTURE);
    record.group_status = "完了";
  }
  if (redo_of) record.redo = Json{{"folder", path_utf8(folder.filename())}, {"picture", *redo_of}};
  const std::string id = job_table().add(std::move(record));
  // The thread gets its own copy of redo, so the caller's object may go away right after.
  start_job_thread([id, redo] { run_cast_redo(id, redo); });
  return id;
}

// `recipe` is a cast's (read_cast_record): two to CAST_MAX member objects.
std::string cast_redo(const fs::path& folder, const Json& recipe, const Json& body) {
  CastRedo redo = cast_as_it_is(folder, recipe);
  const int count = static_cast<int>(redo.members.size());
  const auto picture = body.find("picture");
  // Only the exact JSON text "group" selects the group picture; anything else is read as a member
  // number.
  const bool group = picture != body.end() && *picture == "group";
  const int made = static_cast<int>(std::count_if(redo.images.begin(), redo.images.end(),
                                                  [](const std::string& image) { return !image.empty(); }));
  if (group) {
    // An empty group status means the cast never asked for a group picture.
    if (redo.slots.group.empty()) throw Refusal{409, "このキャストでは集合絵を頼んでいません。"};
    if (entry_there(folder / utf8_path(CAST_GROUP_PICTURE))) throw Refusal{409, "集合絵はもうできています。履歴を読み直してください。"};
    // Counts members that have pictures now; fewer than two cannot make a group picture.
    if (made < 2) throw Refusal{409, "集合絵には2人以上の画像が要ります。先にできなかった人を描き直してください。"};
    redo.group = true;
    return start_cast(redo, Json("group"));
  }
  // The number is 1-based, so index is 0-based.
  const int index = picture_number(body, count, "人") - 1;
  const std::string name = cast_member_name(redo.members[index]);
  // Refused when the member already has a picture file or anything else occupies its file name.
  if (!redo.images[index].empty() || entry_there(folder / utf8_path(member_file_name(folder, index, name))))
    throw Refusal{409, (name.empty() ? std::to_string(index + 1) + "人目" : name) +
                           "の画像はもうできています。履歴を読み直してください。"};
  add_member(redo, index);
  return start_cast(redo, Json(index + 1));
}

}  // namespace

// Returns the new job's id, or nothing when the folder is not listed, is busy, cannot be read, or
// none of the pictures can be drawn.
std::optional<std::string> continue_pictures(const fs::path& folder, const std::vector<std::string>& pictures) {
  // Only a folder the history lists: the list names where pictures go.
  const std::optional<fs::path> listed = listed_result_folder(path_utf8(folder.filename()), path_utf8(folder));
  if (!listed) return std::nullopt;
  // The lock is held until the job is registered, so a second caller sees job_writes_into and
  // backs off.
  std::lock_guard<std::mutex> lock(folder_jobs_lock());
  if (job_writes_into(*listed)) return std::nullopt;
  try {
    if (const CastRecord cast = read_cast_record(*listed); cast.state == CastRecord::State::kRead) {
      CastRedo redo = cast_as_it_is(*listed, cast.recipe);
      const int count = static_cast<int>(redo.members.size());
      for (const std::string& picture : pictures) {
        // "group" asks for the group picture, but only when nothing is at its name.
        if (picture == "group") {
          redo.group = !entry_there(*listed / utf8_path(CAST_GROUP_PICTURE));
          continue;
        }
        // A number outside the cast, a member that already has a picture, or a number named twice
        // is skipped. For example, {"2", "2", "9"} in a three-member cast where member 2 has no
        // picture adds index 1 once.
        const long long number = to_whole_number(Json(picture));
        if (number >= 1 && number <= count && redo.images[number - 1].empty() &&
            !std::count(redo.indexes.begin(), redo.indexes.end(), number - 1))
          add_member(redo, static_cast<int>(number - 1));
      }
      if (redo.indexes.empty() && !redo.group) return std::nullopt;
      return start_cast(redo, std::nullopt);
    } else if (cast.state == CastRecord::State::kDamaged) {
      return std::nullopt;
    }
    const std::optional<Json> recipe = read_object(*listed, RECIPE_FILE, MAX_RECIPE_BYTES);
    if (!recipe) return std::nullopt;
    const auto [slots, count] = candidate_slots(*listed);
    std::vector<int> numbers;
    for (const std::string& picture : pictures) {
      const long long number = to_whole_number(Json(picture));
      // Skips candidates that are out of range, already present in any form, or named twice.
      if (number >= 1 && number <= count && !entry_there(*listed / utf8_path(candidate_file_name(number))) &&
          !std::count(numbers.begin(), numbers.end(), number))
        numbers.push_back(static_cast<int>(number));
    }
    if (numbers.empty()) return std::nullopt;
    return start_candidates(*listed, *recipe, slots, count, numbers, std::nullopt);
  } catch (...) {
    return std::nullopt;  // a folder that cannot be drawn from any more: nothing to go on with
  }
}

HttpReply api_redo(const HttpRequest& request) {
  const Json body = json_body(request);
  // The folder is looked up by the body's folder name and path; only a result the history lists is
  // accepted.
  const std::optional<fs::path> folder = listed_result_folder(text_field(body, "folder"), text_field(body, "path"));
  if (!folder) return error_reply("その記録が見つかりません。履歴を読み直してください。", 404);
  // The lock covers the busy check and job registration together, so two requests cannot both
  // start a job on one folder.
  std::lock_guard<std::mutex> lock(folder_jobs_lock());
  if (job_writes_into(*folder))
    return error_reply("この記録はまだ生成中です。終わってから、もう一度描いてください。", 409);
  try {
    std::string id;
    // A readable cast record makes the folder a cast; otherwise a readable recipe makes it a
    // single-character folder.
    if (const CastRecord cast = read_cast_record(*folder); cast.state == CastRecord::State::kRead) {
      id = cast_redo(*folder, cast.recipe, body);
    } else if (cast.state == CastRecord::State::kDamaged) {
      // A damaged cast is refused with its own problem text when it has one, rather than being
      // drawn from as a single-character folder.
      return error_reply(cast.problem.empty() ? kUnreadable : cast.problem + "。描き直せません。", 409);
    } else if (const std::optional<Json> single = read_object(*folder, RECIPE_FILE, MAX_RECIPE_BYTES)) {
      id = single_redo(*folder, *single, body);
    } else {
      return error_reply(kUnreadable, 409);
    }
    return json_reply(Json{{"id", id}});
  } catch (const Refusal& refusal) {
    return error_reply(refusal.message, refusal.status);
  } catch (const RecipeError& e) {
    return error_reply(std::string("この記録の設定からは描けません（") + e.what() + "）。", 409);
  }
}

}  // namespace mirune
