#include "service/jobs.h"

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/failure_text.h"
#include "common/log.h"
#include "common/text.h"
#include "engines/codex_quota.h"
#include "engines/engine.h"
#include "http/request.h"
#include "platform/process.h"
#include "recipe/prompt.h"
#include "results/history.h"
#include "results/picture_recipe.h"
#include "results/records.h"
#include "results/small_pictures.h"
#include "service/job_folder.h"
#include "service/limit_wait.h"
#include "service/picture_cost.h"
#include "service/reference_copies.h"
#include "service/settings.h"
#include "service/tool_gate.h"

namespace mirune {
namespace fs = std::filesystem;

namespace {

// Everything before the drawing: prompt, folder, recipe.json,
// character_db.yaml and slots.json, then folder/prompt/db_entry in the
// record. Throws on any failure; the record is then left without those
// three fields and no folder is left behind.
struct Prepared {
  fs::path folder;
  std::string prompt;
  std::vector<std::string> refs;
  std::vector<SavedFile> files;  // recipe.json and character_db.yaml as written
  Json recipe;                   // what recipe.json holds, also carried in every picture
  JobFolder owned;               // the folder as it was made
};

// What recipe.json of a single or derived job holds, with the build its
// prompt and references came from.
struct PlannedRecipe {
  BuildResult built;  // the prompt and references the tool gets
  Json recipe;
  std::string text;   // recipe_json(recipe)
};

PlannedRecipe plan_recipe(const Json& sel, const Json& engine, const DerivedPlan* derived,
                          const std::optional<std::string>& edited_prompt) {
  PlannedRecipe planned{build(sel), Json::object(), ""};
  BuildResult& built = planned.built;
  const std::string generated_prompt = built.prompt;
  if (edited_prompt) built.prompt = *edited_prompt;
  if (derived) {
    built.prompt = derived->prompt;
    built.refs = derived->refs;
  }
  Json& recipe = planned.recipe;
  recipe["selection"] = sel;
  recipe["engine"] = engine;
  recipe["prompt"] = built.prompt;
  if (edited_prompt) {
    // Both texts are kept: the generated one is what the selection gives,
    // the user's is what was drawn.
    recipe["prompt_edited"] = true;
    recipe["prompt_generated"] = generated_prompt;
  }
  recipe["refs"] = built.refs;
  recipe["created"] = iso_created(WallClock::now());
  if (derived) {
    for (const auto& [key, value] : derived->recipe_fields.items()) recipe[key] = value;
  }
  planned.text = recipe_json(recipe);
  return planned;
}

const char kRecordTooLarge[] =
    "設定と文を合わせた記録（recipe.json）が大きすぎて、読み返せる大きさで保存できません。"
    "メモや追加の指示、指示の文を短くしてください";

Prepared prepare(const std::string& job_id, const Json& sel, const Json& engine, int count, const DerivedPlan* derived,
                 const std::optional<std::string>& edited_prompt) {
  const Json name = sel.is_object() && sel.contains("name") ? sel["name"] : Json();
  const std::string folder_name = result_folder_name(name);
  PlannedRecipe planned = plan_recipe(sel, engine, derived, edited_prompt);
  // Checked before the folder exists: a record the history could not read
  // back is never written.
  if (!record_fits(planned.text)) throw RequestError(kRecordTooLarge);
  BuildResult& built = planned.built;
  const Json& recipe = planned.recipe;
  const std::string& recipe_text = planned.text;
  const std::string word = derived ? "_" + derived->folder_word : "";
  // The folder holds as much of the name as fits; recipe.json holds it whole.
  const std::string stamp = folder_stamp(WallClock::now()) + "_";
  const std::string fitted = fit_name(folder_name, {out_root(), stamp, word, RESULT_FOLDER_BELOW});
  const JobFolder owned = claim_new_folder(job_id, out_root(), stamp + fitted + word);
  const fs::path folder = owned.path;
  forget_folder_list(folder.parent_path());

  const std::string yaml = db_yaml(built.db_entry);
  try {
    write_text_file(folder / RECIPE_FILE, recipe_text);
    write_text_file(folder / DB_FILE, yaml);
    // Until the job ends, its pictures still to come are not failures.
    record_slots(folder, count, {}, false);
  } catch (...) {
    // A job that cannot start leaves nothing: the folder is its own, just made.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    throw;
  }

  job_table().update(job_id, [&](JobRecord& record) {
    record.folder = path_utf8(folder);
    record.prompt = built.prompt;
    record.db_entry = yaml;
  });
  return {folder, std::move(built.prompt), std::move(built.refs),
          {{RECIPE_FILE, recipe_text}, {DB_FILE, yaml}}, recipe, owned};
}

}  // namespace

void check_job_record(const Json& sel, const Json& engine, const std::optional<std::string>& edited_prompt,
                      const DerivedPlan* derived) {
  std::string text;
  try {
    text = plan_recipe(sel, engine, derived, edited_prompt).text;
  } catch (...) {
    return;  // a selection that cannot be built fails in its job, with its own reason
  }
  if (!record_fits(text)) throw RequestError(kRecordTooLarge);
}

Json requested_engine(const Json& body) {
  const auto it = body.find("engine");
  if (it == body.end() || is_empty_value(*it)) return "codex";
  return *it;
}

std::string engine_id(const Json& engine) { return engine.is_string() ? engine.get<std::string>() : ""; }

namespace {

// A stopped job's folder says so in a file of its own beside its recipe
// (whose layout stays as it is), so that the history shows it as stopped.
void mark_stopped_folder(const std::string& job_id) {
  bool stopped = false;
  std::optional<std::string> folder;
  job_table().update(job_id, [&](JobRecord& record) {
    // A single job is stopped only when the stop cost it a picture: one that
    // came as its last picture was being made leaves it complete.
    // A picture drawn again leaves its folder as it was: the stop cost it nothing.
    stopped = record.stopped && !record.redo && (record.cast || std::count(record.causes.begin(), record.causes.end(), "stopped") > 0);
    folder = record.folder;
  });
  if (!stopped || !folder) return;
  try {
    const Json marker = {{"stopped", iso_created(WallClock::now())}};
    write_text_file(utf8_path(*folder) / STOPPED_FILE, recipe_json(marker));
  } catch (...) {
    job_table().note_error(job_id, "保存: " + current_failure_message(), current_failure_cause());
  }
}

}  // namespace

void finish_job(const std::string& job_id) {
  mark_stopped_folder(job_id);
  // What the job wrote last may fall within the file clock's step of what
  // the history read before: the history reads its folder afresh, so that a
  // job is listed as it ended the moment its record says it has.
  std::optional<std::string> folder;
  job_table().update(job_id, [&](const JobRecord& record) { folder = record.folder; });
  if (folder) {
    forget_summary(utf8_path(*folder));
    forget_folder_list(utf8_path(*folder).parent_path());
  }
  job_table().finish(job_id, epoch_seconds(WallClock::now()));
  // The reading after the job is set against the pictures drawn by then.
  codex_quota().refresh_after_job([] { note_codex_usage(); });
}

namespace {

// The queue of jobs that wait for a thread, and the threads that run them.
struct JobRunners {
  std::mutex mu;
  std::deque<std::function<void()>> queue;  // guarded by mu
  int running = 0;                           // guarded by mu
};

JobRunners& job_runners() {
  static auto* runners = new JobRunners;  // never destroyed, like JOBS
  return *runners;
}

// A runner thread: takes queued jobs until none is left.
void run_queued_jobs() {
  JobRunners& r = job_runners();
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> lock(r.mu);
      if (r.queue.empty()) {
        --r.running;
        return;
      }
      job = std::move(r.queue.front());
      r.queue.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      // A job reports its own failures; what escapes it must not end the service.
      log_failure("生成の実行", e.what());
    } catch (...) {
      log_failure("生成の実行", "不明なエラー");
    }
  }
}

}  // namespace

void start_job_thread(std::function<void()> job) {
  JobRunners& r = job_runners();
  {
    std::lock_guard<std::mutex> lock(r.mu);
    r.queue.push_back(std::move(job));
    if (r.running >= tool_gate().limit()) return;
    ++r.running;
  }
  try {
    std::thread(run_queued_jobs).detach();
  } catch (const std::system_error&) {
    run_queued_jobs();
  }
}

void run_in_turns(const std::string& job_id, int n, std::stop_token stop, const std::function<void(int)>& body,
                  int first_number) {
  ToolGate& gate = tool_gate();
  const long long first_turn = gate.reserve(n);
  // The record keeps the turn number 1 would have had: a slot's place is read from it.
  job_table().update(job_id, [&](JobRecord& record) { record.first_turn = first_turn - (first_number - 1); });
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    const bool entered = gate.enter(first_turn + i, stop);
    if (!entered || !job_table().start_slot(job_id, first_number + i)) {
      // Stopped: this slot and the rest were marked stopped by the stop.
      if (entered) gate.leave();
      for (int rest = i + 1; rest < n; ++rest) gate.forgo(first_turn + rest);
      break;
    }
    auto run = [&gate, &body, stop, i] {
      try {
        StopScope scope(stop);
        body(i);
      } catch (const std::exception& e) {
        log_failure("生成（" + std::to_string(i + 1) + "枚目）", e.what());
      } catch (...) {
        log_failure("生成（" + std::to_string(i + 1) + "枚目）", "不明なエラー");
      }
      gate.leave();  // always: the next job's turn waits for it
    };
    try {
      threads.emplace_back(run);
    } catch (const std::system_error&) {
      run();
    }
  }
  for (std::thread& t : threads) t.join();
}

void each_in_turns(const std::string& job_id, const std::vector<int>& numbers, std::stop_token stop,
                   const std::function<void(int)>& body) {
  if (numbers.size() == 1) return run_in_turns(job_id, 1, stop, [&](int) { body(numbers[0]); }, numbers[0]);
  std::vector<std::thread> threads;
  for (int number : numbers) {
    auto run = [&, number] { run_in_turns(job_id, 1, stop, [&](int) { body(number); }, number); };
    try {
      threads.emplace_back(run);
    } catch (const std::system_error&) {
      run();
    }
  }
  for (std::thread& t : threads) t.join();
}

std::string current_failure_message() {
  try {
    throw;
  } catch (const Json::exception&) {
    // The library's words name its own types, nothing the user chose.
    return "選択の値の形が正しくありません。選び直してから、もう一度生成してください";
  } catch (const std::exception& e) {
    return failure_text(e);
  } catch (...) {
    return "不明なエラー";
  }
}

std::string current_failure_cause() {
  try {
    throw;
  } catch (const EngineError& e) {
    return e.cause();
  } catch (...) {
    return "other";
  }
}

namespace {

void run_planned_job(const std::string& job_id, const Json& sel, int n, const Json& engine, const DerivedPlan* derived,
                     const std::optional<std::string>& edited_prompt) {
  const std::optional<std::stop_token> stop = job_table().begin(job_id);
  if (!stop) return;  // stopped before it began, and ended by the stop
  PictureDrawer drawer;
  Prepared job;
  std::optional<ReferenceCopies> copies;  // a derived job's pictures, read as it begins
  try {
    if (derived) copies.emplace(derived->refs);
    job = prepare(job_id, sel, engine, n, derived, edited_prompt);
    if (copies) job.refs = copies->paths();  // recipe.json names the pictures themselves
    drawer = PictureDrawer(engine_id(engine), job.owned);
  } catch (...) {
    job_table().note_error(job_id, "生成を始められません: " + current_failure_message(), current_failure_cause());
    finish_job(job_id);
    return;
  }

  std::vector<int> failed;  // guarded by the job table's lock
  SlotFailures failures;    // likewise
  run_in_turns(job_id, n, *stop, [&](int index) {
    const std::string number = std::to_string(index + 1);
    const std::string file_name = candidate_file_name(index + 1);
    std::string url;
    std::string message, cause;
    try {
      drawer.draw({job_id, number}, job.prompt, path_utf8(job.folder / utf8_path(file_name)), job.refs);
      url = files_url(job.folder, file_name);
      carry_recipe(job.folder / utf8_path(file_name), job.recipe, Json{{"candidate", index + 1}});
      prepare_small_picture(job.folder, file_name);
    } catch (...) {
      message = current_failure_message();
      cause = current_failure_cause();
    }
    job_table().update(job_id, [&](JobRecord& record) {
      if (cause.empty()) {
        record.images.push_back(url);
      } else {
        record.errors.push_back("候補" + number + ": " + message);
        record.causes.push_back(cause);
        // A slot ended by the stop is no failure: the history tells the two apart.
        if (cause != "stopped") {
          failed.push_back(index + 1);
          failures[number] = {cause, message};
        }
      }
    });
  });
  job_table().update(job_id, [](JobRecord& record) { record.drawn = true; });
  try {
    ensure_still_there(job.owned);
    rewrite_missing_files(job.folder, job.files);
    record_slots(job.folder, n, failed, true, failures);
  } catch (...) {
    job_table().note_error(job_id, "保存: " + current_failure_message(), current_failure_cause());
  }
  finish_job(job_id);
}

}  // namespace

std::string candidate_file_name(int number) { return "候補" + std::to_string(number) + ".png"; }

void run_candidate_redo(const std::string& job_id, const CandidateRedo& redo) {
  const std::optional<std::stop_token> stop = job_table().begin(job_id);
  if (!stop) return;  // stopped before it began, and ended by the stop
  PictureDrawer drawer;
  JobFolder folder;
  std::optional<ReferenceCopies> copies;
  try {
    folder = existing_folder(redo.folder);
    drawer = PictureDrawer(engine_id(redo.engine), folder);
    if (redo.refs_from_results) copies.emplace(redo.refs);
  } catch (...) {
    job_table().note_error(job_id, "生成を始められません: " + current_failure_message(), current_failure_cause());
    finish_job(job_id);
    return;
  }
  SlotFailures failures = redo.failures;  // guarded by the job table's lock
  each_in_turns(job_id, redo.numbers, *stop, [&](int number) {
    const std::string file_name = candidate_file_name(number);
    try {
      drawer.draw({job_id, std::to_string(number)}, redo.prompt, path_utf8(redo.folder / utf8_path(file_name)),
                  copies ? copies->paths() : redo.refs);
      carry_recipe(redo.folder / utf8_path(file_name), redo.recipe, Json{{"candidate", number}});
      prepare_small_picture(redo.folder, file_name);
      const std::string url = files_url(redo.folder, file_name);
      job_table().update(job_id, [&](JobRecord& record) { record.images.push_back(url); });
    } catch (...) {
      const std::string message = current_failure_message();
      const std::string cause = current_failure_cause();
      job_table().update(job_id, [&](JobRecord& record) {
        record.errors.push_back("候補" + std::to_string(number) + ": " + message);
        record.causes.push_back(cause);
        // A stop leaves the explanation of the failure before it.
        if (cause != "stopped") failures[std::to_string(number)] = {cause, message};
      });
    }
  });
  job_table().update(job_id, [](JobRecord& record) { record.drawn = true; });
  try {
    // What failed before and now, less what is drawn; a picture the stop
    // ended stays as it was.
    std::vector<int> failed = redo.failed;
    for (int number : redo.numbers) {
      std::error_code ec;
      if (fs::symlink_status(redo.folder / utf8_path(candidate_file_name(number)), ec).type() == fs::file_type::regular)
        std::erase(failed, number);
      else if (failures.count(std::to_string(number)) && std::find(failed.begin(), failed.end(), number) == failed.end())
        failed.push_back(number);
    }
    ensure_still_there(folder);
    record_slots(redo.folder, redo.count, failed, true, failures);
  } catch (...) {
    job_table().note_error(job_id, "保存: " + current_failure_message(), current_failure_cause());
  }
  forget_summary(redo.folder);
  finish_job(job_id);
}

void run_job(const std::string& job_id, const Json& sel, int n, const Json& engine,
             const std::optional<std::string>& edited_prompt) {
  run_planned_job(job_id, sel, n, engine, nullptr, edited_prompt);
}

void run_derived_job(const std::string& job_id, const Json& sel, int n, const Json& engine, const DerivedPlan& plan) {
  run_planned_job(job_id, sel, n, engine, &plan, std::nullopt);
}

}  // namespace mirune
