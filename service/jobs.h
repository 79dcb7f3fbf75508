// Generation jobs: the job table, its lock, and single-character jobs.
// LOCK guards JOBS and every field of every record; it is held only for
// short updates, never during an engine call or a file write. Records are
// never removed or replaced, so a job id stays valid for the whole run.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "common/json.h"
#include "service/http_server.h"

namespace mirune {

inline constexpr int MAX_CANDIDATES = 4;

std::mutex& LOCK();
std::map<std::string, Json>& JOBS();  // guarded by LOCK()

HttpReply api_generate(const HttpRequest& request);
HttpReply api_job(const HttpRequest& request);
// GET /api/jobs: every record of this run, oldest first, each as api_job gives it.
HttpReply api_jobs(const HttpRequest& request);

// Draws the candidates of job `job_id` (already in JOBS) on the calling
// thread and ends the job: done is set also when something fails before any
// candidate is drawn, with the reason in errors. `engine` is the id as
// requested (any JSON value; one that is no known text draws with Codex).
void run_job(const std::string& job_id, const Json& sel, int n, const Json& engine);

// ---- shared with the cast jobs ------------------------------------------

// The engine as the request gave it: missing, null or empty values become
// "codex"; anything else is kept as it came.
Json requested_engine(const Json& body);

// The text to look an engine up with ("" for a value that is no text).
std::string engine_id(const Json& engine);

// Puts `record` into JOBS under a new id (12 lower-case hex digits of a
// random version-4 UUID) written as its first field; returns the id.
std::string add_job(Json record);

// Appends `message` to the record's errors and `cause` to its causes, under
// LOCK. causes stands beside errors and holds, for each entry of errors at
// the same place, the failure's cause: an engine's word (EngineError in
// engines/engine.h) or "other".
void append_job_error(const std::string& job_id, const std::string& message, const std::string& cause);

// Sets done and seconds (rounded half to even) in one step under LOCK, then
// calls the end-of-job hook outside the lock.
void finish_job(const std::string& job_id);

// Starts `job` on a background thread that does not keep the process alive,
// or queues it (in order) while tool_gate().limit() jobs run already. When no
// thread can be started and none runs, the job runs on the caller's thread.
void start_job_thread(std::function<void()> job);

// Runs body(0) ... body(n - 1) at the same time, each on a thread of its own
// once the tool gate gives it a turn (the n turns reserved in one piece), and
// waits for all. started(i) runs just before body(i) gets its thread; a body
// that cannot get a thread runs on the caller's thread.
void run_in_turns(int n, const std::function<void(int)>& started, const std::function<void(int)>& body);

// Takes `number` out of the record's waiting list, under LOCK.
void stop_waiting(const std::string& job_id, int number);

// A waiting list of the numbers 1 ... n: every candidate or member waits
// for its turn until it starts drawing.
Json waiting_list(int n);

// The message of the exception being handled (call inside a catch block):
// nlohmann's type errors (a field of the wrong type) become a readable
// Japanese text, anything that is no std::exception "不明なエラー".
std::string current_failure_message();

// The cause of the exception being handled (call inside a catch block): the
// engine's word for an EngineError, else "other".
std::string current_failure_cause();

}  // namespace mirune
