#include "service/job_table.h"

#include <random>

#include "common/text.h"

namespace mirune {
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

template <typename T>
void put_if(Json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

}  // namespace

Json record_json(const JobRecord& record) {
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
  if (record.cast) out["group_status"] = record.group_status;
  out["waiting"] = record.waiting;
  put_if(out, "folder", record.folder);
  put_if(out, "prompt", record.prompt);
  put_if(out, "db_entry", record.db_entry);
  put_if(out, "lineup", record.lineup);
  put_if(out, "group", record.group);
  put_if(out, "seconds", record.seconds);
  return out;
}

std::string JobTable::add(JobRecord record) {
  std::lock_guard<std::mutex> lock(LOCK);
  std::string id;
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
  change(JOBS.at(id));
}

void JobTable::note_error(const std::string& id, const std::string& message, const std::string& cause) {
  update(id, [&](JobRecord& record) {
    record.errors.push_back(message);
    record.causes.push_back(cause);
  });
}

void JobTable::stop_waiting(const std::string& id, int number) {
  update(id, [&](JobRecord& record) { std::erase(record.waiting, number); });
}

void JobTable::finish(const std::string& id, double now) {
  update(id, [&](JobRecord& record) {
    record.waiting.clear();
    record.done = true;
    record.seconds = round_half_even(now - record.started);
  });
}

std::optional<Json> JobTable::snapshot(const std::string& id) const {
  std::lock_guard<std::mutex> lock(LOCK);
  const auto it = JOBS.find(id);
  if (it == JOBS.end()) return std::nullopt;
  return record_json(it->second);
}

std::vector<Json> JobTable::snapshot_all() const {
  std::lock_guard<std::mutex> lock(LOCK);
  std::vector<Json> records;
  records.reserve(order_.size());
  for (const std::string& id : order_) records.push_back(record_json(JOBS.at(id)));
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

JobTable& job_table() {
  static auto* table = new JobTable;
  return *table;
}

}  // namespace mirune
