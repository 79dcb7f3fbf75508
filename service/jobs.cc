#include "service/jobs.h"

#include <algorithm>
#include <deque>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/text.h"
#include "engines/engine.h"
#include "recipe/prompt.h"
#include "service/history.h"
#include "service/picture_recipe.h"
#include "service/quota.h"
#include "service/records.h"
#include "service/request.h"
#include "service/settings.h"
#include "service/small_pictures.h"
#include "service/tool_gate.h"

namespace mirune {
namespace fs = std::filesystem;

namespace {

std::string random_hex12() {
  static std::mutex mu;
  static std::random_device device;
  std::lock_guard<std::mutex> lock(mu);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 12; ++i) out += kHex[device() & 0xF];
  return out;
}

// The selection as the job uses it: missing, null or empty values are {}.
Json requested_selection(const Json& body) {
  const auto it = body.find("selection");
  if (it == body.end() || is_empty_value(*it)) return Json::object();
  return *it;
}

int requested_count(const Json& body) {
  const auto it = body.find("count");
  if (it == body.end()) return 1;
  return static_cast<int>(std::clamp<long long>(to_whole_number(*it), 1, MAX_CANDIDATES));
}

// Everything before the drawing: prompt, folder, recipe.json and
// character_db.yaml, then folder/prompt/db_entry in the record. Throws on
// any failure; the record is then left without those three fields.
struct Prepared {
  fs::path folder;
  std::string prompt;
  std::vector<std::string> refs;
  std::vector<SavedFile> files;  // recipe.json and character_db.yaml as written
  Json recipe;                   // what recipe.json holds, also carried in every picture
};

Prepared prepare(const std::string& job_id, const Json& sel, const Json& engine) {
  const Json name = sel.is_object() && sel.contains("name") ? sel["name"] : Json();
  const std::string folder_name = result_folder_name(name);
  BuildResult built = build(sel);
  const fs::path folder = create_unique_folder(out_root(), folder_stamp(WallClock::now()) + "_" + folder_name);

  Json recipe = Json::object();
  recipe["selection"] = sel;
  recipe["engine"] = engine;
  recipe["prompt"] = built.prompt;
  recipe["refs"] = built.refs;
  recipe["created"] = iso_created(WallClock::now());
  const std::string recipe_text = recipe_json(recipe);
  write_text_file(folder / "recipe.json", recipe_text);
  const std::string yaml = db_yaml(built.db_entry);
  write_text_file(folder / "character_db.yaml", yaml);

  {
    std::lock_guard<std::mutex> lock(LOCK());
    Json& record = JOBS().at(job_id);
    record["folder"] = path_utf8(folder);
    record["prompt"] = built.prompt;
    record["db_entry"] = yaml;
  }
  return {folder, std::move(built.prompt), std::move(built.refs),
          {{"recipe.json", recipe_text}, {"character_db.yaml", yaml}}, std::move(recipe)};
}

}  // namespace

// Both are never destroyed: the process may end while job threads still
// run, and those must not meet a table torn down by the exit handlers.
std::mutex& LOCK() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::map<std::string, Json>& JOBS() {
  static auto* jobs = new std::map<std::string, Json>;
  return *jobs;
}

Json requested_engine(const Json& body) {
  const auto it = body.find("engine");
  if (it == body.end() || is_empty_value(*it)) return "codex";
  return *it;
}

std::string engine_id(const Json& engine) { return engine.is_string() ? engine.get<std::string>() : ""; }

std::string add_job(Json record) {
  std::lock_guard<std::mutex> lock(LOCK());
  std::string id;
  do {
    id = random_hex12();
  } while (JOBS().count(id) != 0);
  Json full = Json::object();
  full["id"] = id;
  for (auto& [key, value] : record.items()) full[key] = std::move(value);
  JOBS().emplace(id, std::move(full));
  return id;
}

void append_job_error(const std::string& job_id, const std::string& message, const std::string& cause) {
  std::lock_guard<std::mutex> lock(LOCK());
  Json& record = JOBS().at(job_id);
  record["errors"].push_back(message);
  record["causes"].push_back(cause);
}

void finish_job(const std::string& job_id) {
  const double now = epoch_seconds(WallClock::now());
  {
    std::lock_guard<std::mutex> lock(LOCK());
    Json& record = JOBS().at(job_id);
    if (record.contains("waiting")) record["waiting"] = Json::array();  // nothing waits once the job is over
    record["done"] = true;
    record["seconds"] = round_half_even(now - record["started"].get<double>());
  }
  _requota_after_job();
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
    job();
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

void run_in_turns(int n, const std::function<void(int)>& started, const std::function<void(int)>& body) {
  ToolGate& gate = tool_gate();
  const long long first_turn = gate.reserve(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    gate.enter(first_turn + i);
    started(i);
    auto run = [&gate, &body, i] {
      body(i);
      gate.leave();
    };
    try {
      threads.emplace_back(run);
    } catch (const std::system_error&) {
      run();
    }
  }
  for (std::thread& t : threads) t.join();
}

void stop_waiting(const std::string& job_id, int number) {
  std::lock_guard<std::mutex> lock(LOCK());
  Json& waiting = JOBS().at(job_id)["waiting"];
  for (auto it = waiting.begin(); it != waiting.end(); ++it) {
    if (*it == number) {
      waiting.erase(it);
      return;
    }
  }
}

Json waiting_list(int n) {
  Json list = Json::array();
  for (int i = 1; i <= n; ++i) list.push_back(i);
  return list;
}

std::string current_failure_message() {
  try {
    throw;
  } catch (const Json::exception& e) {
    return std::string("選択の値の形が正しくありません（") + e.what() + "）";
  } catch (const std::exception& e) {
    return e.what();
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

void run_job(const std::string& job_id, const Json& sel, int n, const Json& engine) {
  GenerateFn gen;
  Prepared job;
  try {
    gen = gen_for(engine_id(engine)).gen;
    job = prepare(job_id, sel, engine);
  } catch (...) {
    append_job_error(job_id, "生成を始められません: " + current_failure_message(), current_failure_cause());
    finish_job(job_id);
    return;
  }

  std::vector<int> failed;  // guarded by LOCK
  run_in_turns(n, [&](int index) { stop_waiting(job_id, index + 1); }, [&](int index) {
    const std::string number = std::to_string(index + 1);
    const std::string file_name = "候補" + number + ".png";
    std::string url;
    std::string error, cause;
    try {
      gen(job.prompt, path_utf8(job.folder / utf8_path(file_name)), job.refs);
      url = files_url(job.folder, file_name);
      carry_recipe(job.folder / utf8_path(file_name), job.recipe, Json{{"candidate", index + 1}});
      prepare_small_picture(job.folder, file_name);
    } catch (...) {
      error = "候補" + number + ": " + current_failure_message();
      cause = current_failure_cause();
    }
    std::lock_guard<std::mutex> lock(LOCK());
    Json& record = JOBS().at(job_id);
    if (error.empty()) {
      record["images"].push_back(url);
    } else {
      record["errors"].push_back(error);
      record["causes"].push_back(cause);
      failed.push_back(index + 1);
    }
  });
  try {
    rewrite_missing_files(job.folder, job.files);
    record_slots(job.folder, n, failed);
  } catch (...) {
    append_job_error(job_id, "保存: " + current_failure_message(), current_failure_cause());
  }
  finish_job(job_id);
}

HttpReply api_generate(const HttpRequest& request) {
  const Json body = json_body(request);
  const Json sel = requested_selection(body);
  const int n = requested_count(body);
  const Json engine = requested_engine(body);

  Json record = Json::object();
  record["count"] = n;
  record["images"] = Json::array();
  record["errors"] = Json::array();
  record["causes"] = Json::array();
  record["done"] = false;
  record["started"] = epoch_seconds(WallClock::now());
  record["waiting"] = waiting_list(n);
  const std::string id = add_job(std::move(record));

  start_job_thread([id, sel, n, engine] { run_job(id, sel, n, engine); });
  return json_reply(Json{{"id", id}});
}

HttpReply api_jobs(const HttpRequest&) {
  Json list = Json::array();
  {
    std::lock_guard<std::mutex> lock(LOCK());
    for (const auto& [id, record] : JOBS()) list.push_back(record);
  }
  std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
    return a.value("started", 0.0) < b.value("started", 0.0);
  });
  return json_reply(list);
}

HttpReply api_job(const HttpRequest& request) {
  const std::string id = request.target.substr(request.target.rfind('/') + 1);
  Json copy;
  {
    std::lock_guard<std::mutex> lock(LOCK());
    const auto it = JOBS().find(id);
    if (it != JOBS().end()) copy = it->second;
  }
  if (copy.is_null()) return error_reply("見つかりません", 404);
  return json_reply(copy);
}

}  // namespace mirune
