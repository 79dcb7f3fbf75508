/*
 * Keeps every job's record in one table guarded by a single mutex. add gives a record a fresh
 * random id and remembers the order of insertion; every other call looks a job up by id and reads
 * or changes it under the lock. A job runs through begin, then start_slot for each picture, then
 * finish. stop may come at any point: it ends a job that has not begun at once, and leaves a
 * running job to notice its stop token. record_json turns a record into the JSON that snapshot and
 * snapshot_all return, the latter in insertion order.
 */
#include "service/job_table.h"

#include <algorithm>

#include <random>

#include "common/text.h"

namespace mirune {
namespace {

// Each draw gives one hex digit from its low four bits, so an id is 12 digits, or 48 bits. The
// mutex serialises use of the one shared random_device.
std::string random_hex12() {
  static std::mutex mu;
  static std::random_device device;
  std::lock_guard<std::mutex> lock(mu);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 12; ++i) out += kHex[device() & 0xF];
  return out;
}

Json members_json(const std::vector<CastMemberRecord>& members) {
  Json list = Json::array();
  for (const CastMemberRecord& member : members) {
    Json entry = Json::object();
    entry["name"] = member.name;
    if (member.image) entry["image"] = *member.image;
    list.push_back(std::move(entry));
  }
  return list;
}

// Writes `key` only when the optional holds a value, so absent fields are left out of the JSON
// rather than written as null.
template <typename T>
void put_if(Json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

}  // namespace

// "候補<i>" for a candidate, the member's name for a cast member.
std::string slot_label(const JobRecord& record, int number) {
  // Ordinary job, number 2: the label is "候補2". Cast job with 3 members: number 2 gives the second
  // member's name, and number 5 falls past the list and gives "5".
  if (!record.cast) return "候補" + std::to_string(number);
  const size_t index = static_cast<size_t>(number - 1);
  return index < record.members.size() ? record.members[index].name : std::to_string(number);
}

// The caller must hold LOCK. Nothing is left waiting once a job ends, and the elapsed seconds are
// rounded half to even.
void end_locked(JobRecord& record, double now) {
  record.waiting.clear();
  record.limit_pictures.clear();
  record.done = true;
  record.seconds = round_half_even(now - record.started);
}

Json places_json(const JobRecord& record, const PlaceOfTurn& place) {
  Json places = Json::array();
  // Turn numbers count from first_turn. With first_turn 7, slot 3 is turn 9. The caller checks
  // that first_turn is set.
  for (int number : record.waiting) places.push_back(place(*record.first_turn + number - 1));
  return places;
}

bool picture_order(const Json& a, const Json& b) {
  // Numbers sort first in ascending order and "group" comes last. Two non-numbers compare equal.
  if (a.is_number() != b.is_number()) return a.is_number();
  return a.is_number() && a.get<int>() < b.get<int>();
}

Json record_json(const JobRecord& record, const PlaceOfTurn& place) {
  Json out = Json::object();
  out["id"] = record.id;
  if (record.cast) {
    out["kind"] = "cast";
    out["members"] = members_json(record.members);
  } else {
    out["count"] = record.count;
    out["images"] = record.images;
  }
  out["errors"] = record.errors;
  out["causes"] = record.causes;
  out["done"] = record.done;
  out["started"] = record.started;
  if (record.cast) {
    out["group_status"] = record.group_status;
    out["want_group"] = record.want_group;
  }
  out["waiting"] = record.waiting;
  if (place && record.first_turn && !record.waiting.empty()) out["places"] = places_json(record, place);
  if (record.stopped) out["stopped"] = true;
  if (!record.limit_pictures.empty()) {
    Json pictures = Json::array();
    for (const std::string& picture : record.limit_pictures) {
      if (picture == "group") pictures.push_back(picture);
      else pictures.push_back(std::stoi(picture));
    }
    std::sort(pictures.begin(), pictures.end(), picture_order);
    out["limit_wait"] = {{"pictures", pictures},
                         {"until", record.limit_until ? Json(*record.limit_until) : Json()},
                         {"window", record.limit_window.empty() ? Json() : Json(record.limit_window)},
                         {"gemini", record.limit_gemini}};
  }
  put_if(out, "folder", record.folder);
  put_if(out, "prompt", record.prompt);
  put_if(out, "db_entry", record.db_entry);
  put_if(out, "lineup", record.lineup);
  put_if(out, "lineup_note", record.lineup_note);
  put_if(out, "group", record.group);
  put_if(out, "seconds", record.seconds);
  put_if(out, "derive", record.derive);
  put_if(out, "redo", record.redo);
  return out;
}

std::string JobTable::add(JobRecord record) {
  std::lock_guard<std::mutex> lock(LOCK);
  std::string id;
  // Ids are drawn again until one is free, so a collision never overwrites a record.
  do {
    id = random_hex12();
  } while (JOBS.count(id) != 0);
  record.id = id;
  JOBS.emplace(id, std::move(record));
  order_.push_back(id);
  return id;
}

void JobTable::update(const std::string& id, const std::function<void(JobRecord&)>& change) {
  std::lock_guard<std::mutex> lock(LOCK);
  // `change` runs while LOCK is held, so it must not call back into the table, because the mutex
  // is not recursive. An unknown id makes at() throw std::out_of_range.
  change(JOBS.at(id));
}

void JobTable::note_error(const std::string& id, const std::string& message, const std::string& cause) {
  update(id, [&](JobRecord& record) {
    record.errors.push_back(message);
    record.causes.push_back(cause);
  });
}

std::optional<std::stop_token> JobTable::begin(const std::string& id) {
  std::lock_guard<std::mutex> lock(LOCK);
  JobRecord& record = JOBS.at(id);
  // A job stopped before it began gets no token and should not run.
  if (record.stopped) return std::nullopt;
  record.begun = true;
  return record.stop.get_token();
}

bool JobTable::start_slot(const std::string& id, int number) {
  std::lock_guard<std::mutex> lock(LOCK);
  JobRecord& record = JOBS.at(id);
  if (record.stopped) return false;
  // Once a slot has started it no longer counts as waiting, so a later stop no longer writes a
  // "中止しました" error for it.
  std::erase(record.waiting, number);
  return true;
}

JobTable::StopOutcome JobTable::stop(const std::string& id, double now) {
  std::lock_guard<std::mutex> lock(LOCK);
  const auto it = JOBS.find(id);
  if (it == JOBS.end()) return StopOutcome::kUnknown;
  JobRecord& record = it->second;
  // Once its last picture is made a job only writes its records: a stop
  // then has nothing left to stop, and the job stays complete.
  if (record.done || record.drawn) return StopOutcome::kAlreadyDone;
  // A second stop changes nothing and still reports kStopping.
  if (!record.stopped) {
    record.stopped = true;
    record.stop.request_stop();
    for (int number : record.waiting) {
      record.errors.push_back(slot_label(record, number) + ": 中止しました");
      record.causes.push_back("stopped");
    }
    record.waiting.clear();
    // A job that never began has no worker to call finish, so it is ended here.
    if (!record.begun) end_locked(record, now);
  }
  return StopOutcome::kStopping;
}

bool JobTable::stopped(const std::string& id) const {
  std::lock_guard<std::mutex> lock(LOCK);
  return JOBS.at(id).stopped;
}

void JobTable::finish(const std::string& id, double now) {
  update(id, [&](JobRecord& record) { end_locked(record, now); });
}

std::optional<Json> JobTable::snapshot(const std::string& id, const PlaceOfTurn& place) const {
  std::lock_guard<std::mutex> lock(LOCK);
  const auto it = JOBS.find(id);
  if (it == JOBS.end()) return std::nullopt;
  return record_json(it->second, place);
}

std::vector<Json> JobTable::snapshot_all(const PlaceOfTurn& place) const {
  std::lock_guard<std::mutex> lock(LOCK);
  std::vector<Json> records;
  records.reserve(order_.size());
  for (const std::string& id : order_) records.push_back(record_json(JOBS.at(id), place));
  return records;
}

bool JobTable::done(const std::string& id) const {
  std::lock_guard<std::mutex> lock(LOCK);
  return JOBS.at(id).done;
}

size_t JobTable::size() const {
  std::lock_guard<std::mutex> lock(LOCK);
  return JOBS.size();
}

std::vector<std::string> JobTable::folders_in_use() const {
  std::lock_guard<std::mutex> lock(LOCK);
  std::vector<std::string> folders;
  for (const auto& [id, record] : JOBS) {
    if (record.done) continue;
    // A folder the job created itself takes precedence over the folder it was given.
    if (record.own_folder) folders.push_back(*record.own_folder);
    else if (record.folder) folders.push_back(*record.folder);
  }
  return folders;
}

JobTable& job_table() {
  // The table is allocated on the heap and never deleted, so it is still usable from threads that
  // outlive static destruction.
  static auto* table = new JobTable;
  return *table;
}

}  // namespace mirune
