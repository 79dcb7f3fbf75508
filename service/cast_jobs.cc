#include "service/cast_jobs.h"

#include <filesystem>
#include <stdexcept>

#include "common/text.h"
#include "engines/engine.h"
#include "recipe/cast_plan.h"
#include "recipe/group_prompt.h"
#include "recipe/prompt.h"
#include "service/jobs.h"
#include "service/lineup.h"
#include "service/picture_recipe.h"
#include "service/records.h"
#include "service/request.h"
#include "service/settings.h"
#include "service/small_pictures.h"
#include "service/tool_gate.h"

namespace mirune {
namespace fs = std::filesystem;

namespace {

const char kColorSheet[] = "並び_カラー.png";
const char kGreySheet[] = "並び_白黒.png";
const char kGroupPicture[] = "集合絵.png";

// The member's name as the request carried it; "" when it has none.
std::string member_name(const Json& member) {
  const auto it = member.find("name");
  if (it == member.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// "01_<name cleaned>.png": the name is not trimmed and has no default.
std::string member_file_name(int index, const std::string& name) {
  const std::string number = std::to_string(index + 1);
  return (number.size() < 2 ? "0" + number : number) + "_" + clean_file_name(name) + ".png";
}

std::vector<Json> requested_members(const Json& body) {
  const auto it = body.find("members");
  if (it == body.end() || is_empty_value(*it)) return {};
  if (!it->is_array()) throw RequestError("members は配役の一覧で指定してください");
  std::vector<Json> members;
  for (const Json& member : *it) {
    if (!member.is_object()) throw RequestError("members の各要素は配役のオブジェクトで指定してください");
    if (members.size() < static_cast<size_t>(CAST_MAX)) members.push_back(member);
  }
  return members;
}

void set_field(const std::string& job_id, const std::string& key, Json value) {
  std::lock_guard<std::mutex> lock(LOCK());
  JOBS().at(job_id)[key] = std::move(value);
}

// What the workers draw from, fixed before they start.
struct PreparedCast {
  fs::path folder;
  std::vector<BuildResult> builds;
  std::vector<SavedFile> files;  // character_db.yaml and cast.json as written
  Json recipe;                   // what cast.json holds, also carried in every picture
};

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
      throw std::runtime_error(member_name(member) + ": " + current_failure_message());
    }
    const BuildResult& built = cast.builds.back();
    if (built.db_entry.is_object()) {
      for (const auto& [name, entry] : built.db_entry.items()) merged[name] = entry;  // a repeated name keeps its place
    }
    prompts.push_back(built.prompt);
  }
  const std::string folder_name =
      folder_stamp(WallClock::now()) + "_キャスト" + std::to_string(members.size()) + "人";
  cast.folder = create_unique_folder(out_root(), folder_name);

  const std::string yaml = db_yaml(merged);
  write_text_file(cast.folder / "character_db.yaml", yaml);
  Json recipe = Json::object();
  recipe["style"] = style;
  recipe["engine"] = engine;
  recipe["members"] = members;
  recipe["prompts"] = prompts;
  recipe["created"] = iso_created(WallClock::now());
  const std::string recipe_text = recipe_json(recipe);
  write_text_file(cast.folder / "cast.json", recipe_text);
  cast.files = {{"character_db.yaml", yaml}, {"cast.json", recipe_text}};
  cast.recipe = recipe;

  std::lock_guard<std::mutex> lock(LOCK());
  Json& record = JOBS().at(job_id);
  record["folder"] = path_utf8(cast.folder);
  record["db_entry"] = yaml;
  return cast;
}

// The lineup sheets of the made members; a failure costs only the sheets.
void make_lineup(const std::string& job_id, const fs::path& folder, const std::vector<std::string>& images,
                 const std::vector<std::string>& names) {
  try {
    lineup(images, names, path_utf8(folder / utf8_path(kColorSheet)), path_utf8(folder / utf8_path(kGreySheet)));
    set_field(job_id, "lineup", Json::array({files_url(folder, kColorSheet), files_url(folder, kGreySheet)}));
  } catch (...) {
    append_job_error(job_id, "並び画像: " + current_failure_message(), current_failure_cause());
  }
}

void make_group(const std::string& job_id, const EngineEntry& engine, const std::string& style,
                const fs::path& folder, const std::vector<Json>& made_members,
                const std::vector<std::string>& images, const Json& recipe) {
  const int made = static_cast<int>(made_members.size());
  if (made > engine.max_refs) {
    std::lock_guard<std::mutex> lock(LOCK());
    Json& record = JOBS().at(job_id);
    record["errors"].push_back("集合絵: " + engine.ja + " は参照画像が" + std::to_string(engine.max_refs) +
                               "枚までのため、" + std::to_string(made) + "人の集合絵は作りません");
    record["causes"].push_back("too_many_refs");
    record["group_status"] = "作りません";
    return;
  }
  set_field(job_id, "group_status", "生成中");
  try {
    const std::string prompt = group_prompt(style, made_members);
    ToolGate::Pass turn(tool_gate());
    engine.gen(prompt, path_utf8(folder / utf8_path(kGroupPicture)), images);
    carry_recipe(folder / utf8_path(kGroupPicture), recipe, Json{{"picture", "group"}});
    prepare_small_picture(folder, kGroupPicture);
    std::lock_guard<std::mutex> lock(LOCK());
    Json& record = JOBS().at(job_id);
    record["group"] = files_url(folder, kGroupPicture);
    record["group_status"] = "完了";
  } catch (...) {
    std::lock_guard<std::mutex> lock(LOCK());
    Json& record = JOBS().at(job_id);
    record["errors"].push_back("集合絵: " + current_failure_message());
    record["causes"].push_back(current_failure_cause());
    record["group_status"] = "失敗";
  }
}

}  // namespace

void run_cast_job(const std::string& job_id, const std::string& style, const std::vector<Json>& members,
                  bool group, const Json& engine) {
  EngineEntry row;
  PreparedCast cast;
  try {
    row = gen_for(engine_id(engine));
    cast = prepare_cast(job_id, style, members, engine);
  } catch (...) {
    append_job_error(job_id, "生成を始められません: " + current_failure_message(), current_failure_cause());
    finish_job(job_id);
    return;
  }

  // Each worker writes only its own place; read after all have ended.
  std::vector<std::string> images(members.size());
  const int count = static_cast<int>(members.size());
  run_in_turns(count, [&](int i) { stop_waiting(job_id, i + 1); }, [&](int i) {
    const std::string name = member_name(members[i]);
    const std::string file_name = member_file_name(i, name);
    const BuildResult& built = cast.builds[i];
    try {
      const std::string file = path_utf8(cast.folder / utf8_path(file_name));
      row.gen(built.prompt, file, built.refs);
      carry_recipe(cast.folder / utf8_path(file_name), cast.recipe, Json{{"member", i + 1}});
      prepare_small_picture(cast.folder, file_name);
      images[i] = file;
      std::lock_guard<std::mutex> lock(LOCK());
      JOBS().at(job_id)["members"][i]["image"] = files_url(cast.folder, file_name);
    } catch (...) {
      append_job_error(job_id, name + ": " + current_failure_message(), current_failure_cause());
    }
  });

  std::vector<std::string> made_images, made_names;
  std::vector<Json> made_members;
  for (size_t i = 0; i < members.size(); ++i) {
    if (images[i].empty()) continue;
    made_images.push_back(images[i]);
    made_names.push_back(member_name(members[i]));
    made_members.push_back(members[i]);
  }
  if (made_images.size() >= 2) {
    make_lineup(job_id, cast.folder, made_images, made_names);
    if (group) make_group(job_id, row, style, cast.folder, made_members, made_images, cast.recipe);
  }
  try {
    rewrite_missing_files(cast.folder, cast.files);
  } catch (...) {
    append_job_error(job_id, "保存: " + current_failure_message(), current_failure_cause());
  }
  finish_job(job_id);
}

HttpReply api_cast_generate(const HttpRequest& request) {
  const Json body = json_body(request);
  const std::vector<Json> members = requested_members(body);
  const auto group_it = body.find("group");
  const bool group = group_it != body.end() && !is_empty_value(*group_it);
  const Json engine = requested_engine(body);
  if (members.size() < 2) return error_reply("2人以上の配役が要ります", 400);

  Json entries = Json::array();
  for (const Json& member : members) entries.push_back(Json{{"name", member_name(member)}});
  Json record = Json::object();
  record["kind"] = "cast";
  record["members"] = entries;
  record["errors"] = Json::array();
  record["causes"] = Json::array();
  record["done"] = false;
  record["started"] = epoch_seconds(WallClock::now());
  record["group_status"] = "";
  record["waiting"] = waiting_list(static_cast<int>(members.size()));
  const std::string id = add_job(std::move(record));

  const std::string first_style = text_field(members.front(), "style");
  const std::string style = first_style.empty() ? "C" : first_style;
  start_job_thread([id, style, members, group, engine] { run_cast_job(id, style, members, group, engine); });
  return json_reply(Json{{"id", id}});
}

}  // namespace mirune
