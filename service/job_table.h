// The generation jobs of this run: typed records of single-character and cast
// jobs, their one lock, and the few changes the jobs make to them. Records
// are never removed or replaced, so a job id stays valid for the whole run;
// the page sees a record only as the JSON of record_json.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/json.h"

namespace mirune {

struct CastMemberRecord {
  std::string name;
  std::optional<std::string> image;  // "/files/..." once drawn
};

// What the page learns about one job. A field left empty (nullopt) is not
// sent; the rest are sent in the order of record_json.
struct JobRecord {
  std::string id;  // 12 lower-case hex digits, set by JobTable::add
  bool cast = false;
  int count = 0;                           // single: candidates asked for
  std::vector<CastMemberRecord> members;   // cast: one per member, in order
  std::vector<std::string> images;         // single: "/files/..." in the order they were made
  std::vector<std::string> errors;
  std::vector<std::string> causes;         // beside errors: each failure's cause word
  bool done = false;
  double started = 0;                      // seconds since the epoch
  std::string group_status;                // cast: "", "生成中", "完了", "失敗", "作りません"
  bool want_group = false;                 // cast: a group picture was asked for
  std::vector<int> waiting;                // numbers (from 1) still waiting for a tool run
  bool stopped = false;                    // the user stopped it
  std::optional<std::string> folder;
  std::optional<std::string> prompt;       // single
  std::optional<std::string> db_entry;
  std::optional<std::vector<std::string>> lineup;  // cast: colour and grey sheet
  std::optional<std::string> group;        // cast: the group picture
  std::optional<long long> seconds;        // whole seconds, once done
  std::optional<Json> derive;              // a derived job: {"task", "task_ja", "name", "from"}
  std::optional<Json> redo;                // one picture of an existing folder drawn again: {"folder", "picture"}
  std::optional<std::string> lineup_note;  // cast: the lineup sheets hold fewer members than the cast
  // Pictures waiting for the usage limit to reset (上限待ち), as numbers from
  // 1 or "group", and what the pause says: when they go on (nothing: the
  // next usage reading decides), which window is full, whether Gemini is offered.
  std::vector<std::string> limit_pictures;
  std::optional<long long> limit_until;
  std::string limit_window;
  bool limit_gemini = false;

  // Not sent to the page.
  std::optional<std::string> own_folder;   // the folder it made for itself, from the moment it was made
                                           // (`folder` follows once its records are written)
  std::optional<long long> first_turn;     // the tool gate's turn of number 1, once reserved
  bool begun = false;                      // its thread has taken it up
  bool drawn = false;                      // its last tool run has ended: a stop now stops nothing
  std::stop_source stop;                   // stopped by JobTable::stop
};

// The place in line (1: next) of a reserved tool-gate turn, 0 once it went.
using PlaceOfTurn = std::function<long long(long long turn)>;

// The record as the page receives it. Single jobs: id, count, images,
// errors, causes, done, started, waiting, folder, prompt, db_entry, seconds,
// and derive for a derived job.
// Cast jobs: id, kind, members, errors, causes, done, started, group_status,
// want_group, waiting, folder, db_entry, lineup, lineup_note, group, seconds. Either kind
// ends with redo when it draws one picture of an existing folder again. While slots wait for
// reserved turns, "places" follows "waiting" with each one's place in line;
// "stopped": true follows them once the user stopped the job, and "limit_wait"
// {"pictures", "until" (or null), "window" (or null), "gemini"} while
// pictures wait for the usage limit to reset.
Json record_json(const JobRecord& record, const PlaceOfTurn& place = {});

// The order limit_wait's pictures are listed in: numbers ascending, then "group".
bool picture_order(const Json& a, const Json& b);

// Thread-safe. LOCK guards JOBS and every field of every record; it is held
// only for short changes and copies, never during a tool run or a file write.
class JobTable {
 public:
  // Adds `record` under a new id (written into it) and returns the id.
  std::string add(JobRecord record);

  // Runs `change` on the record under the lock; `change` must be short.
  // An unknown id is a programming error (std::out_of_range).
  void update(const std::string& id, const std::function<void(JobRecord&)>& change);

  void note_error(const std::string& id, const std::string& message, const std::string& cause);

  // The job's thread takes it up: its stop token, or nothing when the user
  // stopped it before (it has then ended already).
  std::optional<std::stop_token> begin(const std::string& id);

  // Slot `number` leaves the waiting list to draw now; false when the job
  // was stopped (the slot has then been marked stopped already).
  bool start_slot(const std::string& id, int number);

  // What a stop request found.
  enum class StopOutcome { kUnknown, kAlreadyDone, kStopping };
  // Stops a job: its waiting slots end at once as stopped ("候補<i>" or the
  // member's name, ": 中止しました", cause "stopped"), its running tool runs
  // are ended through its stop token, and a job whose thread has not taken
  // it up yet ends here. A job that is done, or whose last picture is
  // drawn, stays as it is (kAlreadyDone).
  StopOutcome stop(const std::string& id, double now);
  bool stopped(const std::string& id) const;
  // Sets done and seconds (rounded half to even) in one step; nothing waits
  // once a job is over.
  void finish(const std::string& id, double now);

  // A copy of the record as the page sees it; nothing for an unknown id.
  std::optional<Json> snapshot(const std::string& id, const PlaceOfTurn& place = {}) const;
  // Every record, oldest first.
  std::vector<Json> snapshot_all(const PlaceOfTurn& place = {}) const;
  bool done(const std::string& id) const;
  size_t size() const;
  // The folders that jobs not yet done write into (own_folder, else
  // folder), read from the typed records: no record is made into JSON.
  std::vector<std::string> folders_in_use() const;

 private:
  mutable std::mutex LOCK;
  std::map<std::string, JobRecord> JOBS;  // guarded by LOCK
  std::vector<std::string> order_;        // ids oldest first, guarded by LOCK
};

// The service's table of this run. Never destroyed: the process may end while
// job threads still run, and those must not meet a table torn down by the
// exit handlers.
JobTable& job_table();

}  // namespace mirune
