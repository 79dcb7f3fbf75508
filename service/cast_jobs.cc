#include "service/cast_jobs.h"

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "common/text.h"
#include "engines/engine.h"
#include "http/request.h"
#include "platform/process.h"
#include "recipe/cast_plan.h"
#include "recipe/group_prompt.h"
#include "recipe/prompt.h"
#include "results/history.h"
#include "results/picture_recipe.h"
#include "results/records.h"
#include "results/small_pictures.h"
#include "service/job_folder.h"
#include "service/jobs.h"
#include "service/limit_wait.h"
#include "service/lineup.h"
#include "service/settings.h"
#include "service/tool_gate.h"

namespace mirune {
namespace fs = std::filesystem;

namespace {

const char* const kColorSheet = CAST_COLOR_SHEET;
const char* const kGreySheet = CAST_GREY_SHEET;
const char* const kGroupPicture = CAST_GROUP_PICTURE;

// What the workers draw from, fixed before they start.
struct PreparedCast {
  JobFolder owned;  // the folder as it was made
  fs::path folder;
  std::vector<BuildResult> builds;
  std::vector<SavedFile> files;  // character_db.yaml and cast.json as written
  Json recipe;                   // what cast.json holds, also carried in every picture
};

// What cast.json holds.
Json cast_recipe(const std::string& style, const Json& engine, const std::vector<Json>& members, const Json& prompts) {
  Json recipe = Json::object();
  recipe["style"] = style;
  recipe["engine"] = engine;
  recipe["members"] = members;
  recipe["prompts"] = prompts;
  recipe["created"] = iso_created(WallClock::now());
  return recipe;
}

const char kCastRecordTooLarge[] =
    "配役の設定と文を合わせた記録（cast.json）が大きすぎて、読み返せる大きさで保存できません。"
    "メモや追加の指示を短くしてください";

PreparedCast prepare_cast(const std::string& job_id, const std::string& style, const std::vector<Json>& members,
                          const Json& engine) {
  for (size_t i = 0; i < members.size(); ++i) {
    const auto name = members[i].find("name");
    if (name != members[i].end() && !name->is_null() && !name->is_string()) {
      throw std::runtime_error(std::to_string(i + 1) + "人目の名前（name）は文字で指定してください");
    }
  }
  PreparedCast cast;
  Json merged = Json::object();
  Json prompts = Json::array();
  for (const Json& member : members) {
    try {
      cast.builds.push_back(build(member));
    } catch (...) {
      throw std::runtime_error(cast_member_name(member) + ": " + current_failure_message());
    }
    const BuildResult& built = cast.builds.back();
    if (built.db_entry.is_object()) {
      for (const auto& [name, entry] : built.db_entry.items()) merged[name] = entry;  // a repeated name keeps its place
    }
    prompts.push_back(built.prompt);
  }
  const Json recipe = cast_recipe(style, engine, members, prompts);
  const std::string recipe_text = recipe_json(recipe);
  // Checked before the folder exists: a record the history could not read
  // back is never written.
  if (!record_fits(recipe_text)) throw RequestError(kCastRecordTooLarge);
  const std::string folder_name =
      folder_stamp(WallClock::now()) + "_キャスト" + std::to_string(members.size()) + "人";
  cast.owned = claim_new_folder(job_id, out_root(), folder_name);
  cast.folder = cast.owned.path;
  forget_folder_list(cast.folder.parent_path());

  const std::string yaml = db_yaml(merged);
  try {
    write_text_file(cast.folder / DB_FILE, yaml);
    write_text_file(cast.folder / CAST_FILE, recipe_text);
    // Until the job ends, its members still to come are not failures.
    record_slots(cast.folder, static_cast<int>(members.size()), {}, false);
  } catch (...) {
    // A cast that cannot start leaves nothing: the folder is its own, just made.
    std::error_code ignored;
    fs::remove_all(cast.folder, ignored);
    throw;
  }
  cast.files = {{DB_FILE, yaml}, {CAST_FILE, recipe_text}};
  cast.recipe = recipe;

  job_table().update(job_id, [&](JobRecord& record) {
    record.folder = path_utf8(cast.folder);
    record.db_entry = yaml;
  });
  return cast;
}

// The members that have a picture: their numbers (from 1), pictures, names
// and selections, in the cast's order.
struct MadeMembers {
  std::vector<int> numbers;
  std::vector<std::string> images;  // full paths
  std::vector<std::string> names;
  std::vector<Json> members;
};

MadeMembers made_members(const std::vector<Json>& members, const std::vector<std::string>& images) {
  MadeMembers made;
  for (size_t i = 0; i < members.size(); ++i) {
    if (images[i].empty()) continue;
    made.numbers.push_back(static_cast<int>(i + 1));
    made.images.push_back(images[i]);
    made.names.push_back(cast_member_name(members[i]));
    made.members.push_back(members[i]);
  }
  return made;
}

std::string lineup_note(size_t in_sheets, size_t planned) {
  return "ラインナップは " + std::to_string(planned) + " 人中 " + std::to_string(in_sheets) + " 人で作りました";
}

// The lineup sheets of the made members; a failure costs only the sheets.
// Returns whether they were made; a sheet made from fewer members than the
// cast has says so in the record.
bool make_lineup(const std::string& job_id, const fs::path& folder, const MadeMembers& made, size_t planned) {
  try {
    lineup(made.images, made.names, path_utf8(folder / utf8_path(kColorSheet)),
           path_utf8(folder / utf8_path(kGreySheet)));
    const std::vector<std::string> sheets = {files_url(folder, kColorSheet), files_url(folder, kGreySheet)};
    job_table().update(job_id, [&](JobRecord& record) {
      record.lineup = sheets;
      record.lineup_note = made.images.size() < planned ? std::optional(lineup_note(made.images.size(), planned))
                                                        : std::nullopt;
    });
    return true;
  } catch (...) {
    job_table().note_error(job_id, "並び画像: " + current_failure_message(), current_failure_cause());
    return false;
  }
}

// The word slots.json keeps for the group picture, from the record's state.
std::string group_word(const std::string& job_id) {
  std::string status;
  job_table().update(job_id, [&](JobRecord& record) { status = record.group_status; });
  if (status == "完了") return "made";
  if (status == "作りません") return "skipped";
  return "failed";  // asked for and not there: failed, or never begun
}

void save_cast_slots(const std::string& job_id, const JobFolder& folder, const CastSlots& slots) {
  try {
    ensure_still_there(folder);
    record_cast_slots(folder.path, slots);
  } catch (...) {
    job_table().note_error(job_id, "保存: " + current_failure_message(), current_failure_cause());
  }
}

// Draws the group picture; returns why it failed, or nothing when it was
// drawn or is not made with this tool.
std::optional<SlotFailure> make_group(const std::string& job_id, const PictureDrawer& drawer, const std::string& style,
                                      const fs::path& folder, const std::vector<Json>& made_members,
                                      const std::vector<std::string>& images, const Json& recipe) {
  const int made = static_cast<int>(made_members.size());
  const EngineEntry& engine = drawer.engine();
  if (made > engine.max_refs) {
    job_table().update(job_id, [&](JobRecord& record) {
      record.errors.push_back("集合絵: " + engine.ja + " は参照画像が" + std::to_string(engine.max_refs) +
                              "枚までのため、" + std::to_string(made) + "人の集合絵は作りません");
      record.causes.push_back("too_many_refs");
      record.group_status = "作りません";
    });
    return std::nullopt;
  }
  job_table().update(job_id, [](JobRecord& record) { record.group_status = "生成中"; });
  try {
    const std::string prompt = group_prompt(style, made_members);
    ToolGate::Pass turn(tool_gate());
    drawer.draw({job_id, "group"}, prompt, path_utf8(folder / utf8_path(kGroupPicture)), images);
    carry_recipe(folder / utf8_path(kGroupPicture), recipe, Json{{"picture", "group"}});
    prepare_small_picture(folder, kGroupPicture);
    const std::string url = files_url(folder, kGroupPicture);
    job_table().update(job_id, [&](JobRecord& record) {
      record.group = url;
      record.group_status = "完了";
    });
    return std::nullopt;
  } catch (...) {
    const std::string message = current_failure_message();
    const std::string cause = current_failure_cause();
    job_table().update(job_id, [&](JobRecord& record) {
      record.errors.push_back("集合絵: " + message);
      record.causes.push_back(cause);
      record.group_status = "失敗";
    });
    return SlotFailure{cause, message};
  }
}

// Why a group picture asked for was never begun: too few members were drawn.
const SlotFailure kTooFewForGroup{"too_few_pictures", "画像が2人分そろわなかったため、集合絵は描いていません"};

}  // namespace

std::string cast_member_name(const Json& member) {
  const auto it = member.find("name");
  if (it == member.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

void run_cast_job(const std::string& job_id, const std::string& style, const std::vector<Json>& members,
                  bool group, const Json& engine) {
  const std::optional<std::stop_token> stop = job_table().begin(job_id);
  if (!stop) return;  // stopped before it began, and ended by the stop
  StopScope scope(*stop);  // the group picture's tool run
  PictureDrawer drawer;
  PreparedCast cast;
  try {
    cast = prepare_cast(job_id, style, members, engine);
    drawer = PictureDrawer(engine_id(engine), cast.owned);
  } catch (...) {
    job_table().note_error(job_id, "生成を始められません: " + current_failure_message(), current_failure_cause());
    finish_job(job_id);
    return;
  }

  // Each worker writes only its own place; read after all have ended.
  std::vector<std::string> images(members.size());
  std::vector<char> failed(members.size(), 0);  // ended by a failure, not by the stop
  SlotFailures failures;                        // guarded by the job table's lock
  const int count = static_cast<int>(members.size());
  run_in_turns(job_id, count, *stop, [&](int i) {
    const std::string name = cast_member_name(members[i]);
    const std::string file_name = member_file_name(cast.folder, i, name);
    const BuildResult& built = cast.builds[i];
    try {
      const std::string file = path_utf8(cast.folder / utf8_path(file_name));
      drawer.draw({job_id, std::to_string(i + 1)}, built.prompt, file, built.refs);
      carry_recipe(cast.folder / utf8_path(file_name), cast.recipe, Json{{"member", i + 1}});
      prepare_small_picture(cast.folder, file_name);
      images[i] = file;
      const std::string url = files_url(cast.folder, file_name);
      job_table().update(job_id, [&](JobRecord& record) { record.members[i].image = url; });
    } catch (...) {
      const std::string cause = current_failure_cause();
      const std::string message = current_failure_message();
      job_table().note_error(job_id, name + ": " + message, cause);
      failed[i] = cause != "stopped";
      if (failed[i]) {
        job_table().update(job_id, [&](JobRecord&) { failures[std::to_string(i + 1)] = {cause, message}; });
      }
    }
  });

  const MadeMembers made = made_members(members, images);
  CastSlots slots;
  slots.count = count;
  for (size_t i = 0; i < failed.size(); ++i) {
    if (failed[i]) slots.failed.push_back(static_cast<int>(i + 1));  // not those the stop ended
  }
  slots.failures = std::move(failures);
  // A stopped cast gets its sheets only when every member was made, and no
  // group picture: that would be a tool run after the stop.
  const bool stopped = job_table().stopped(job_id);
  std::optional<SlotFailure> group_failure;
  if (made.images.size() >= 2 && (!stopped || made.images.size() == members.size())) {
    if (make_lineup(job_id, cast.folder, made, members.size())) slots.lineup = made.numbers;
    if (group && !stopped) group_failure = make_group(job_id, drawer, style, cast.folder, made.members, made.images, cast.recipe);
  } else if (group && !stopped) {
    group_failure = kTooFewForGroup;
  }
  if (group) slots.group = group_word(job_id);
  if (group_failure) slots.failures["group"] = *group_failure;
  job_table().update(job_id, [](JobRecord& record) { record.drawn = true; });
  try {
    ensure_still_there(cast.owned);
    rewrite_missing_files(cast.folder, cast.files);
  } catch (...) {
    job_table().note_error(job_id, "保存: " + current_failure_message(), current_failure_cause());
  }
  save_cast_slots(job_id, cast.owned, slots);
  finish_job(job_id);
}

void check_cast_record(const std::string& style, const std::vector<Json>& members, const Json& engine) {
  Json prompts = Json::array();
  try {
    for (const Json& member : members) prompts.push_back(build(member).prompt);
  } catch (...) {
    return;  // a member that cannot be built fails in its job, with its own reason
  }
  if (!record_fits(recipe_json(cast_recipe(style, engine, members, prompts))))
    throw RequestError(kCastRecordTooLarge);
}

std::string member_file_name(const fs::path& folder, int index, const std::string& name) {
  const std::string number = std::to_string(index + 1);
  const std::string before = (number.size() < 2 ? "0" + number : number) + "_";
  return before + fit_name(clean_file_name(name), {folder, before, ".png"}) + ".png";
}

void run_cast_redo(const std::string& job_id, const CastRedo& redo) {
  const std::optional<std::stop_token> stop = job_table().begin(job_id);
  if (!stop) return;  // stopped before it began, and ended by the stop
  StopScope scope(*stop);  // the group picture's tool run
  PictureDrawer drawer;
  JobFolder folder;
  try {
    folder = existing_folder(redo.folder);
    drawer = PictureDrawer(engine_id(redo.engine), folder);
  } catch (...) {
    job_table().note_error(job_id, "生成を始められません: " + current_failure_message(), current_failure_cause());
    finish_job(job_id);
    return;
  }
  std::vector<std::string> images = redo.images;  // each worker writes only its own place
  CastSlots slots = redo.slots;                   // failures guarded by the job table's lock
  std::vector<int> numbers;
  for (int index : redo.indexes) numbers.push_back(index + 1);
  each_in_turns(job_id, numbers, *stop, [&](int number) {
    const int index = number - 1;
    const size_t at = static_cast<size_t>(std::find(redo.indexes.begin(), redo.indexes.end(), index) - redo.indexes.begin());
    const std::string name = cast_member_name(redo.members[index]);
    const std::string file_name = member_file_name(redo.folder, index, name);
    try {
      const std::string file = path_utf8(redo.folder / utf8_path(file_name));
      drawer.draw({job_id, std::to_string(number)}, redo.prompts[at], file, redo.refs[at]);
      carry_recipe(redo.folder / utf8_path(file_name), redo.recipe, Json{{"member", number}});
      prepare_small_picture(redo.folder, file_name);
      images[index] = file;
      const std::string url = files_url(redo.folder, file_name);
      job_table().update(job_id, [&](JobRecord& record) { record.members[index].image = url; });
    } catch (...) {
      const std::string message = current_failure_message();
      const std::string cause = current_failure_cause();
      job_table().update(job_id, [&](JobRecord& record) {
        record.errors.push_back(name + ": " + message);
        record.causes.push_back(cause);
        if (cause != "stopped") {
          slots.failures[std::to_string(number)] = {cause, message};
          if (std::find(slots.failed.begin(), slots.failed.end(), number) == slots.failed.end())
            slots.failed.push_back(number);
        }
      });
    }
  });

  slots.count = static_cast<int>(redo.members.size());
  // The list keeps what failed before and now (not what a stop ended), less the members drawn.
  std::erase_if(slots.failed, [&](int n) { return n < 1 || n > slots.count || !images[n - 1].empty(); });
  std::sort(slots.failed.begin(), slots.failed.end());
  const MadeMembers made = made_members(redo.members, images);
  const bool drew_member = std::any_of(redo.indexes.begin(), redo.indexes.end(),
                                       [&](int index) { return !images[index].empty(); });
  if (drew_member && made.images.size() >= 2) {
    // The sheets again, now with the members drawn.
    if (make_lineup(job_id, redo.folder, made, redo.members.size())) slots.lineup = made.numbers;
  }
  if (redo.group && !job_table().stopped(job_id)) {
    const std::optional<SlotFailure> failure =
        made.images.size() >= 2 ? make_group(job_id, drawer, redo.style, redo.folder, made.members, made.images, redo.recipe)
                                : std::optional(kTooFewForGroup);
    slots.group = group_word(job_id);
    if (failure) slots.failures["group"] = *failure;
  }
  job_table().update(job_id, [](JobRecord& record) { record.drawn = true; });
  save_cast_slots(job_id, folder, slots);
  forget_summary(redo.folder);
  finish_job(job_id);
}

}  // namespace mirune
