// Single-character generation jobs, and what they share with the cast jobs:
// the engine as requested, the threads that run jobs and their candidates in
// turns of the tool gate, the end of a job, and failure messages. The records
// live in the job table (service/job_table.h).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/json.h"
#include "results/records.h"
#include "service/job_table.h"

namespace mirune {

inline constexpr int MAX_CANDIDATES = 4;

// Draws the candidates of job `job_id` (already in the job table) on the calling
// thread and ends the job: done is set also when something fails before any
// candidate is drawn, with the reason in errors. `engine` is the id as
// requested (any JSON value; one that is no known text draws with Codex).
// `edited_prompt`, when given, is drawn in place of the selection's prompt;
// recipe.json then keeps it as "prompt", marked "prompt_edited", with the
// generated one as "prompt_generated" (the selection, and so the history's
// search, stay as chosen).
void run_job(const std::string& job_id, const Json& sel, int n, const Json& engine,
             const std::optional<std::string>& edited_prompt = std::nullopt);

// A job drawn from a picture that exists already (service/derive.h): its
// own prompt and references in place of the selection's, the task's word
// after the name in the folder's name, and the fields recipe.json (and every
// picture's recipe) gains after the usual ones.
struct DerivedPlan {
  std::string prompt;
  std::vector<std::string> refs;  // full paths
  std::string folder_word;
  Json recipe_fields;
};
void run_derived_job(const std::string& job_id, const Json& sel, int n, const Json& engine, const DerivedPlan& plan);

// Throws RequestError (a Japanese 400) when the recipe.json that run_job or
// run_derived_job would write for this request is larger than the history
// reads back (results/records.h: record_fits), so that such a request is
// refused before any job; the job checks again before it makes its folder.
// A selection that cannot be built passes: its job says why.
void check_job_record(const Json& sel, const Json& engine, const std::optional<std::string>& edited_prompt,
                      const DerivedPlan* derived);

// Candidates of an existing result folder drawn (again) (service/redo.h):
// one that failed, or those still waiting for the usage limit when the
// program was closed. Each under the file name its slot had, with the
// folder's prompt and engine; slots.json then lists as failed what it did
// and what failed now, less the candidates drawn.
struct CandidateRedo {
  std::filesystem::path folder;
  std::vector<int> numbers;  // from 1
  int count = 1;   // the candidates the folder's job asked for
  std::vector<int> failed;  // slots.json's failed list (not what a stop ended)
  SlotFailures failures;    // and why they failed, as far as it says
  std::string prompt;
  std::vector<std::string> refs;  // full paths
  bool refs_from_results = false;  // pictures of result folders, read as the job begins (reference_copies.h)
  Json engine;
  Json recipe;  // recipe.json as the folder holds it, carried in the picture
};
void run_candidate_redo(const std::string& job_id, const CandidateRedo& redo);

// "候補<n>.png": the file of candidate n (from 1).
std::string candidate_file_name(int number);

// ---- shared with the cast jobs ------------------------------------------

// The engine as the request gave it: missing, null or empty values become
// "codex"; anything else is kept as it came.
Json requested_engine(const Json& body);

// The text to look an engine up with ("" for a value that is no text).
std::string engine_id(const Json& engine);

// Ends the job in the table (done and seconds in one step), then calls the
// end-of-job hook outside the table's lock.
void finish_job(const std::string& job_id);

// Starts `job` on a background thread that does not keep the process alive,
// or queues it (in order) while tool_gate().limit() jobs run already. When no
// thread can be started and none runs, the job runs on the caller's thread.
void start_job_thread(std::function<void()> job);

// Runs body(0) ... body(n - 1) of job `job_id` at the same time, each on a
// thread of its own once the tool gate gives it a turn (the n turns reserved
// in one piece and noted in the record), and waits for all. Slot
// first_number + i leaves the waiting list as body(i) starts (a picture
// drawn again is one slot of its folder's numbers); a body that cannot get a
// thread runs on the caller's thread. Each body runs under a StopScope of
// `stop`; once it is stopped no further body starts and the turns left are
// given up.
void run_in_turns(const std::string& job_id, int n, std::stop_token stop, const std::function<void(int)>& body,
                  int first_number = 1);

// The message of the exception being handled (call inside a catch block):
// nlohmann's type errors (a field of the wrong type) become a readable
// Japanese text, anything that is no std::exception "不明なエラー".
std::string current_failure_message();

// Runs body(number) for each of `numbers` (slot numbers of job `job_id`, in
// any order) at the same time, each in a turn of its own as run_in_turns
// gives it, and waits for all.
void each_in_turns(const std::string& job_id, const std::vector<int>& numbers, std::stop_token stop,
                   const std::function<void(int)>& body);

// The cause of the exception being handled (call inside a catch block): the
// engine's word for an EngineError, else "other".
std::string current_failure_cause();

}  // namespace mirune
