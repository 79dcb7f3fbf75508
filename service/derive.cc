/*
 * Turns a request for a picture derived from an existing one into a checked plan, shared by the
 * preview and the job endpoints. derive_request reads the task, text and expressions; find_parent
 * locates the parent picture under one of the run's output folders and takes its character
 * description from its recipe or its cast record; derivation adds the family turnaround as a
 * second reference, capped by the engine's reference limit, and builds the prompt. derived_plan
 * checks the prompt again and builds the plan and recipe fields. Any RequestError or RecipeError
 * becomes a 400 before a job is registered; api_derive then adds a JobRecord and starts
 * run_derived_job on its own thread.
 */
#include "service/derive.h"

#include <algorithm>

#include "common/files.h"
#include "common/text.h"
#include "engines/engine.h"
#include "http/request.h"
#include "platform/file_below.h"
#include "recipe/catalog.h"
#include "recipe/derive.h"
#include "results/cast_record.h"
#include "results/history.h"
#include "results/records.h"
#include "service/job_table.h"
#include "service/jobs.h"
#include "service/settings.h"
#include "service/user_texts.h"

namespace mirune {
namespace fs = std::filesystem;
namespace {

// Its length without the terminator is sizeof kFilesPrefix - 1, used to cut it from "from".
constexpr char kFilesPrefix[] = "/files/";

// The picture a derived job starts from, with what its folder says of it.
struct Parent {
  fs::path root;        // the output folder it lies in
  PictureRef picture;
  PictureRef family;    // the first picture of its family (itself for an ordinary result)
  bool is_turnaround = false;
  // The character description the prompt is built from: the recipe's "selection" object, or one
  // member of a cast.
  Json selection;
};

Json ref_json(const PictureRef& ref) { return Json{{"folder", ref.folder}, {"file", ref.file}}; }

std::string plain_url(const PictureRef& ref) { return kFilesPrefix + ref.folder + "/" + ref.file; }

// Lower-cased, so "A.PNG" passes and "a.gif" does not.
bool picture_file_name(const std::string& name) {
  const std::string ext = lower(path_utf8(utf8_path(name).extension()));
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

// "<nn>_<name>.png" of a cast folder -> nn (from 1), else 0.
int member_index(const std::string& file) {
  // "03_aki.png" gives 3; "3_aki.png" gives 0. Eight characters is the shortest name with an
  // extension, as in "01_a.png".
  if (file.size() < 8 || file[2] != '_' || file[0] < '0' || file[0] > '9' || file[1] < '0' || file[1] > '9') return 0;
  return (file[0] - '0') * 10 + (file[1] - '0');
}

// {"folder", "file"} of a recipe's field, when it names a picture.
std::optional<PictureRef> ref_field(const Json& recipe, const char* key) {
  const auto it = recipe.find(key);
  // Missing, not an object, or with an empty folder or file name gives nullopt.
  if (it == recipe.end() || !it->is_object()) return std::nullopt;
  const std::string folder = text_field(*it, "folder"), file = text_field(*it, "file");
  if (folder.empty() || file.empty()) return std::nullopt;
  return PictureRef{folder, file};
}

const char kNoPicture[] = "元の画像が見つかりません。履歴を開き直してから、もう一度選んでください";

// The picture `from` names below one of this run's output folders: a plain
// picture file reached without a link, in a result folder whose recipe
// holds the character.
Parent find_parent(const Json& body) {
  const std::string from = text_field(body, "from");
  if (from.rfind(kFilesPrefix, 0) != 0) throw RequestError(kNoPicture);
  const auto names = url_path_names(std::string_view(from).substr(sizeof kFilesPrefix - 1));
  if (!names || names->size() != 2 || !picture_file_name((*names)[1])) throw RequestError(kNoPicture);
  Parent parent;
  parent.picture = {(*names)[0], (*names)[1]};
  const std::vector<fs::path> roots = used_roots();
  // The first root in used_roots order holding the file wins.
  const auto root = std::find_if(roots.begin(), roots.end(), [&](const fs::path& r) {
    return stat_file_below(r, *names).kind == FileBelow::Kind::kFile;
  });
  if (root == roots.end()) throw RequestError(kNoPicture);
  parent.root = *root;
  const fs::path folder = *root / utf8_path(parent.picture.folder);

  const RecordFile single = read_record_file(folder, RECIPE_FILE, MAX_RECIPE_BYTES);
  // A single result's recipe with a "selection" object is used first; its family is its "root"
  // field, else the picture itself.
  if (single.state == RecordFile::State::kRead) {
    const Json recipe = outside_object(single.text);
    if (recipe.is_object() && recipe.contains("selection") && recipe["selection"].is_object()) {
      parent.selection = recipe["selection"];
      parent.family = ref_field(recipe, "root").value_or(parent.picture);
      parent.is_turnaround = text_field(recipe, "task") == "turnaround";
      return parent;
    }
  }
  const CastRecord cast = read_cast_record(folder);
  if (cast.state == CastRecord::State::kRead) {
    const Json& members = cast.recipe.at("members");  // two to CAST_MAX objects
    // Only numbered member pictures map to a member: "02_x.png" in a cast of three takes
    // members[1]; an unnumbered picture or one past the member count is refused.
    const int index = member_index(parent.picture.file);
    if (index < 1 || index > static_cast<int>(members.size()))
      throw RequestError("集合絵や並び画像からは作れません。キャストの一人ひとりの画像から選んでください");
    parent.selection = members[index - 1];
    parent.family = parent.picture;
    return parent;
  }
  // A damaged cast record reports its own problem when it has one; otherwise the general
  // unreadable-recipe refusal follows.
  if (cast.state == CastRecord::State::kDamaged && !cast.problem.empty())
    throw RequestError(cast.problem + "。この子では作れません");
  throw RequestError("この画像の設定（recipe.json）が読めないため、この子では作れません");
}

DeriveRequest derive_request(const Json& body) {
  const std::optional<DeriveTask> task = derive_task(text_field(body, "task"));
  if (!task) throw RequestError("作るもの（三面図・表情シート・別の場面・手直し）を選んでください");
  DeriveRequest request;
  request.task = *task;
  const std::string text = text_field(body, "text");
  // The raw text is checked before trimming.
  check_text(text, DERIVE_TEXT);
  request.text = trim(text);
  if (*task == DeriveTask::kExpressions) {
    const auto it = body.find("expressions");
    // A missing or empty list means the default sheet; non-string entries keep their JSON text, so
    // 5 becomes "5".
    if (it == body.end() || is_empty_value(*it)) {
      request.expressions = default_sheet_expressions();
    } else {
      if (!it->is_array()) throw RequestError("expressions は表情の一覧で指定してください");
      for (const Json& id : *it) request.expressions.push_back(id.is_string() ? id.get<std::string>() : id.dump());
    }
  }
  return request;
}

// Everything a derived job or its preview needs, checked: a bad request
// throws RequestError or RecipeError before any job exists.
struct Derivation {
  Parent parent;
  DeriveRequest request;
  std::optional<PictureRef> turnaround;
  std::string prompt;
  std::vector<PictureRef> refs;  // in the order the tool gets them
  std::string name;
};

Derivation derivation(const Json& body) {
  Derivation d;
  d.request = derive_request(body);
  d.parent = find_parent(body);
  // A turnaround is looked up only when neither the parent is one nor one is being made.
  if (!d.parent.is_turnaround && d.request.task != DeriveTask::kTurnaround)
    d.turnaround = family_turnaround(d.parent.root, d.parent.family);
  d.refs.push_back(d.parent.picture);
  // Skipped when the family's turnaround is the parent itself, so no picture is sent twice.
  if (d.turnaround && !(*d.turnaround == d.parent.picture)) d.refs.push_back(*d.turnaround);
  const int limit = gen_for(engine_id(requested_engine(body))).max_refs;
  // A limit of 0 or less means no cap; with a limit of 1 only the parent stays and with_turnaround
  // becomes false.
  if (limit > 0 && static_cast<int>(d.refs.size()) > limit) d.refs.resize(static_cast<std::size_t>(limit));
  d.request.with_turnaround = d.refs.size() > 1;
  d.prompt = derive_prompt(build(d.parent.selection), d.request);
  d.name = trim(text_field(d.parent.selection, "name"));
  // A nameless character gets NEW_CHARACTER_NAME.
  if (d.name.empty()) d.name = NEW_CHARACTER_NAME;
  return d;
}

// The job a derivation asks for, checked as a whole: the prompt carries
// the parent's own words, which came from its folder and not from this
// request, so they are held to the rules of a text once more, and the
// record it would write must be one the history reads back.
DerivedPlan derived_plan(const Derivation& d, const Json& engine) {
  try {
    check_text(d.prompt, {"元の画像の設定から作った文", static_cast<std::size_t>(-1), false});
  } catch (const RequestError& e) {
    throw RequestError(std::string(e.what()) + "。この画像からは作れません");
  }
  DerivedPlan plan;
  plan.prompt = d.prompt;
  for (const PictureRef& ref : d.refs)
    plan.refs.push_back(path_utf8(d.parent.root / utf8_path(ref.folder) / utf8_path(ref.file)));
  plan.folder_word = std::string(derive_task_ja(d.request.task));
  plan.recipe_fields = {{"from", ref_json(d.parent.picture)},
                        {"root", ref_json(d.parent.family)},
                        {"task", derive_task_id(d.request.task)},
                        {"text", d.request.text}};
  if (d.request.task == DeriveTask::kExpressions) plan.recipe_fields["expressions"] = d.request.expressions;
  check_job_record(d.parent.selection, engine, std::nullopt, &plan);
  return plan;
}

// Both error kinds become a 400 carrying the message.
HttpReply refused(const std::exception& e) { return error_reply(e.what(), 400); }

}  // namespace

HttpReply api_derive_preview(const HttpRequest& request) {
  try {
    const Json body = json_body(request);
    const Derivation d = derivation(body);
    // Called only for its checks, so the preview refuses exactly what api_derive would.
    derived_plan(d, requested_engine(body));
    Json refs = Json::array();
    for (std::size_t i = 0; i < d.refs.size(); ++i)
      refs.push_back({{"url", plain_url(d.refs[i])}, {"label", i == 0 ? "元の画像" : "三面図"}});
    return json_reply({{"prompt", d.prompt},
                       {"refs", refs},
                       {"task_ja", derive_task_ja(d.request.task)},
                       {"name", d.name}});
  } catch (const RequestError& e) {
    return refused(e);
  } catch (const RecipeError& e) {
    return refused(e);
  }
}

HttpReply api_derive(const HttpRequest& request) {
  // Declared outside the try so the checked values reach the job start below.
  Derivation d;
  Json engine;
  DerivedPlan plan;
  int count = 1;
  try {
    const Json body = json_body(request);
    d = derivation(body);
    engine = requested_engine(body);
    plan = derived_plan(d, engine);
    if (const auto it = body.find("count"); it != body.end())
      count = static_cast<int>(std::clamp<long long>(to_whole_number(*it), 1, MAX_CANDIDATES));
  } catch (const RequestError& e) {
    return refused(e);
  } catch (const RecipeError& e) {
    return refused(e);
  }

  JobRecord record;
  record.count = count;
  record.started = epoch_seconds(WallClock::now());
  // Candidates are numbered 1 to count, all waiting at first.
  for (int i = 1; i <= count; ++i) record.waiting.push_back(i);
  record.derive = Json{{"task", derive_task_id(d.request.task)},
                       {"task_ja", derive_task_ja(d.request.task)},
                       {"name", d.name},
                       {"from", ref_json(d.parent.picture)}};
  // The record is added before the thread starts, so the job finds its id in the table.
  const std::string id = job_table().add(std::move(record));
  const Json sel = d.parent.selection;
  // The lambda holds copies of everything, so the job does not depend on this request.
  start_job_thread([id, sel, count, engine, plan] { run_derived_job(id, sel, count, engine, plan); });
  return json_reply(Json{{"id", id}});
}

}  // namespace mirune
