#include "results/history.h"

#include <algorithm>
#include <chrono>
#include <compare>
#include <condition_variable>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "common/files.h"
#include "common/search_key.h"
#include "common/text.h"
#include "recipe/derive.h"
#include "results/cast_record.h"
#include "results/folder_files.h"
#include "results/records.h"

namespace mirune {
namespace fs = std::filesystem;
namespace {

// A time of change this close to the moment it was read may still move
// within the file system's clock step (a second or two on some drives), so
// what was read then is read again next time.
constexpr long long kSettleNs = 2'000'000'000LL;
// A value not settled yet still answers for this long after it was read,
// so that many requests at once over freshly written folders share one read
// a moment rather than each reading every folder again.
constexpr long long kFreshNs = 1'000'000'000LL;

const std::map<std::string, std::string> kKindJa = {
    {"female", "女性"}, {"male", "男性"}, {"mascot", "マスコット"}, {"cast", "キャスト"}, {"damaged", "読めない記録"}};

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(fs::file_time_type::clock::now().time_since_epoch())
      .count();
}

long long modified_ns(const fs::path& p) {
  std::error_code ec;
  const auto t = fs::last_write_time(p, ec);
  return ec ? -1 : std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "yymmdd-hhmmss": the stamp a result folder's name begins with.
bool has_stamp(const std::string& name) {
  return name.size() >= 13 && is_digits(std::string_view(name).substr(0, 6)) && name[6] == '-' &&
         is_digits(std::string_view(name).substr(7, 6));
}

std::string stamp_of_time(long long ns) {
  const auto file_time = fs::file_time_type(std::chrono::duration_cast<fs::file_time_type::duration>(
      std::chrono::nanoseconds(ns)));
  const auto wall = std::chrono::system_clock::now() + (file_time - fs::file_time_type::clock::now());
  return folder_stamp(std::chrono::time_point_cast<WallClock::duration>(wall));
}

// ISO text from a folder stamp, for folders whose recipe has no time.
std::string iso_from_stamp(const std::string& stamp) {
  return "20" + stamp.substr(0, 2) + "-" + stamp.substr(2, 2) + "-" + stamp.substr(4, 2) + "T" + stamp.substr(7, 2) +
         ":" + stamp.substr(9, 2) + ":" + stamp.substr(11, 2);
}

std::string text_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return "";
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// Shown at most of a name and a memo: a page of the history stays small
// whatever a recipe holds.
constexpr std::size_t kNameChars = 200;
constexpr std::size_t kMemoChars = 2000;

// What the summary learnt of a folder's record files that cannot be read.
using Problems = std::vector<std::string>;

// The JSON object of a record file, or null when it is missing, no JSON, or
// no object; a file that cannot be read at all adds to `problems`.
Json read_record(const fs::path& folder, const std::string& name, std::size_t max_bytes, Problems& problems) {
  const RecordFile file = read_record_file(folder, name, max_bytes);
  if (file.state == RecordFile::State::kUnreadable) problems.push_back(file.problem);
  return file.state == RecordFile::State::kRead ? outside_object(file.text) : Json();
}

// cast.json's object when it holds a cast (read_cast_record), else null; why
// it does not adds to `problems`.
Json read_cast(const fs::path& folder, Problems& problems) {
  CastRecord cast = read_cast_record(folder);
  if (!cast.problem.empty()) problems.push_back(cast.problem);
  return cast.state == CastRecord::State::kRead ? std::move(cast.recipe) : Json();
}

// Names the page can carry: a file or folder whose name is not UTF-8 can be
// neither shown whole nor asked for again.
bool utf8_name(const std::string& name) { return decode_utf8_lossy(name) == name; }

bool is_picture_name(const std::string& name) {
  const std::string ext = lower(path_utf8(utf8_path(name).extension()));
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

// "候補<n>.png" -> n, else 0.
int candidate_number(const std::string& name) {
  static const std::string prefix = "候補", suffix = ".png";
  if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return 0;
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return is_digits(digits) && digits.size() < 4 ? std::stoi(digits) : 0;
}

// "<nn>_<name>.png" -> nn, else 0.
int member_number(const std::string& name) {
  if (name.size() < 8 || name[2] != '_' || !is_digits(name.substr(0, 2))) return 0;
  return name.compare(name.size() - 4, 4, ".png") == 0 ? std::stoi(name.substr(0, 2)) : 0;
}

Json picture(const std::string& file, const std::string& label, const std::set<std::string>& favourites) {
  return Json{{"file", file}, {"label", label}, {"favourite", favourites.count(file) != 0}};
}

// A failed picture: its label, beside it which picture to draw again, and
// why it failed as far as slots.json says ("" when it does not).
void put_failed(const std::string& label, const Json& slot, const SlotFailures& failures, Json& out) {
  const auto it = failures.find(slot.is_string() ? slot.get<std::string>() : slot.dump());
  out["failed"].push_back(label);
  out["failed_slots"].push_back(slot);
  out["failed_causes"].push_back(it == failures.end() ? "" : it->second.cause);
  out["failed_messages"].push_back(it == failures.end() ? "" : it->second.message);
}

// A picture the job never made: failed, or not made because the user
// stopped the job (not a failure: the slot's own failure list leaves it out).
void put_missing(const std::string& label, const Json& slot, bool failed, bool stopped, const SlotFailures& failures,
                 Json& out) {
  if (stopped && !failed) {
    out["halted"].push_back(label);
    return;
  }
  put_failed(label, slot, failures, out);
}

// The numbers a cast's slots.json lists under `key`.
std::set<int> listed_numbers(const Json& slots, const char* key) {
  std::set<int> numbers;
  if (!slots.is_object() || !slots.contains(key) || !slots[key].is_array()) return numbers;
  for (const Json& n : slots[key]) {
    if (n.is_number_integer()) numbers.insert(n.get<int>());
  }
  return numbers;
}

// SLOTS_FILE as read: whether the folder has one, its count, whether its job
// had not ended when it was written, and the numbers that failed.
struct Slots {
  bool known = false;
  int count = 0;
  bool running = false;
  std::set<int> failed;
  SlotFailures failures;
};

Slots read_slots(const fs::path& folder, Problems& problems) {
  Slots slots;
  const Json doc = read_record(folder, SLOTS_FILE, MAX_MARKS_BYTES, problems);
  if (!doc.is_object() || !doc.contains("count") || !doc["count"].is_number_integer()) return slots;
  slots.known = true;
  slots.count = std::clamp(doc["count"].get<int>(), 0, 99);
  slots.running = doc.contains("running") && doc["running"] == true;
  if (doc.contains("failed") && doc["failed"].is_array()) {
    for (const Json& n : doc["failed"]) {
      if (n.is_number_integer()) slots.failed.insert(n.get<int>());
    }
  }
  slots.failures = slot_failures(doc);
  return slots;
}

void sum_up_single(const Json& recipe, const std::set<std::string>& files, const fs::path& folder,
                   const std::set<std::string>& favourites, bool stopped, Problems& problems, Json& out) {
  const Json& sel = recipe.contains("selection") ? recipe["selection"] : Json();
  std::string kind = text_of(sel, "gender");
  if (kind != "male" && kind != "mascot") kind = "female";
  out["kind"] = kind;
  out["name"] = first_chars(trim(text_of(sel, "name")), kNameChars);
  out["memo"] = first_chars(text_of(sel, "notes"), kMemoChars);
  std::map<int, std::string> candidates;
  for (const std::string& file : files) {
    if (int n = candidate_number(file)) candidates.emplace(n, file);
  }
  for (const auto& [n, file] : candidates) out["pictures"].push_back(picture(file, "候補" + std::to_string(n), favourites));
  if (candidates.empty()) {  // an earlier kind of folder: whatever pictures it holds
    for (const std::string& file : files) {
      if (is_picture_name(file)) out["pictures"].push_back(picture(file, file, favourites));
    }
  }
  const Slots slots = read_slots(folder, problems);
  if (!slots.known) return;
  out["count"] = slots.count;
  for (int n = 1; n <= slots.count; ++n) {
    if (candidates.count(n)) continue;
    const std::string label = "候補" + std::to_string(n);
    if (slots.running) out["unfinished"].push_back(label);
    else put_missing(label, n, slots.failed.count(n) != 0, stopped, slots.failures, out);
  }
}

// A cast's members follow slots.json as candidates do; a cast written
// before it kept one has no record of which members failed before a stop:
// every member missing from a stopped one then counts as stopped.
void sum_up_cast(const Json& recipe, const std::set<std::string>& files, const fs::path& folder,
                 const std::set<std::string>& favourites, bool stopped, Problems& problems, Json& out) {
  out["kind"] = "cast";
  const Json& members = recipe.at("members");  // two to CAST_MAX objects (read_cast_record)
  std::map<int, std::string> made;
  for (const std::string& file : files) {
    if (int n = member_number(file)) made.emplace(n, file);
  }
  const Slots slots = read_slots(folder, problems);
  std::vector<std::string> names, memos;
  for (size_t i = 0; i < members.size(); ++i) {
    const std::string name = text_of(members[i], "name");
    names.push_back(name.empty() ? std::to_string(i + 1) + "人目" : name);
    if (const std::string memo = text_of(members[i], "notes"); !memo.empty()) memos.push_back(memo);
    const auto it = made.find(static_cast<int>(i + 1));
    if (it != made.end()) out["pictures"].push_back(picture(it->second, names.back(), favourites));
    else if (slots.running) out["unfinished"].push_back(names.back());
    else put_missing(names.back(), static_cast<int>(i + 1), slots.known ? slots.failed.count(static_cast<int>(i + 1)) != 0 : !stopped, stopped, slots.failures, out);
  }
  Problems told;  // read_slots has told of a slots.json that cannot be read
  const Json marks = read_record(folder, SLOTS_FILE, MAX_MARKS_BYTES, told);
  if (files.count("集合絵.png")) {
    out["pictures"].push_back(picture("集合絵.png", "集合絵", favourites));
  } else if (text_of(marks, "group") == "failed") {
    put_failed("集合絵", "group", slots.failures, out);
  }
  // Sheets made while some members were missing: they show fewer than the cast.
  const size_t in_lineup = listed_numbers(marks, "lineup").size();
  if (files.count("並び_カラー.png") && in_lineup > 0 && in_lineup < members.size()) {
    out["lineup_note"] = "ラインナップは " + std::to_string(members.size()) + " 人中 " + std::to_string(in_lineup) +
                         " 人で作りました";
  }
  out["name"] = first_chars(join_pieces(names, "・"), kNameChars);
  out["memo"] = first_chars(join_pieces(memos, "\n"), kMemoChars);
  out["count"] = static_cast<int>(members.size());
}

}  // namespace

namespace {

// {"folder", "file"} of a recipe's field when it names a picture, else null.
Json picture_ref_of(const Json& recipe, const char* key) {
  if (!recipe.is_object() || !recipe.contains(key)) return nullptr;
  const Json& ref = recipe[key];
  const std::string folder = text_of(ref, "folder"), file = text_of(ref, "file");
  if (folder.empty() || file.empty()) return nullptr;
  return Json{{"folder", first_chars(folder, kNameChars)}, {"file", first_chars(file, kNameChars)}};
}

// Where a derived result came from, as its recipe says; "" and nulls for
// any other result.
void put_family(const Json& recipe, Json& out) {
  const std::optional<DeriveTask> task = derive_task(text_of(recipe, "task"));
  out["task"] = task ? std::string(derive_task_id(*task)) : "";
  out["task_ja"] = task ? std::string(derive_task_ja(*task)) : "";
  out["text"] = task ? first_chars(text_of(recipe, "text"), kMemoChars) : "";
  out["expressions"] = Json::array();
  if (task && recipe.contains("expressions") && recipe["expressions"].is_array()) {
    for (const Json& id : recipe["expressions"]) {
      if (id.is_string() && out["expressions"].size() < 16) out["expressions"].push_back(first_chars(id.get<std::string>(), 40));
    }
  }
  out["from"] = task ? picture_ref_of(recipe, "from") : Json();
  out["root"] = task ? picture_ref_of(recipe, "root") : Json();
  if (out["root"].is_null()) out["root"] = out["from"];
}

// A folder's name as listed: "yymmdd-hhmmss_<name>" gives the name, cut at
// a whole character.
std::string name_after_stamp(const std::string& folder_name) {
  if (!has_stamp(folder_name) || folder_name.size() <= 13) return folder_name;
  return folder_name.substr(folder_name[13] == '_' ? 14 : 13);
}

// A folder whose name the page cannot carry: listed, with its name written
// out byte for byte, as one that cannot be opened.
Json unreadable_name_entry(const fs::path& folder, const std::string& name) {
  std::string shown;
  for (const char32_t cp : to_u32(decode_utf8_lossy(name))) append_utf8(shown, cp == 0xFFFD ? U'?' : cp);
  Json out = Json::object();
  out["folder"] = "";
  out["folder_path"] = "";
  out["recipe_file"] = "";
  out["kind"] = "damaged";
  out["kind_ja"] = kKindJa.at("damaged");
  out["name"] = first_chars(name_after_stamp(shown), kNameChars);
  out["memo"] = "";
  out["pictures"] = Json::array();
  out["failed"] = Json::array();
  out["failed_slots"] = Json::array();
  out["failed_causes"] = Json::array();
  out["failed_messages"] = Json::array();
  out["unfinished"] = Json::array();
  out["halted"] = Json::array();
  put_family(Json(), out);
  out["problem"] = "フォルダの名前が UTF-8 の文字ではないため開けません。フォルダの名前を変えてください";
  out["created"] = iso_from_stamp(has_stamp(name) ? name : stamp_of_time(modified_ns(folder)));
  out["engine"] = "";
  out["stopped"] = false;
  out["favourite"] = false;
  return out;
}

}  // namespace

Json summarise_folder(const fs::path& folder) {
  std::set<std::string> files;    // regular files, not links, with UTF-8 names
  std::set<std::string> present;  // every entry of the folder, whatever it is
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = path_utf8(it->path().filename());
    present.insert(file);
    std::error_code kind_ec;
    if (it->is_regular_file(kind_ec) && !it->is_symlink(kind_ec) && utf8_name(file)) files.insert(file);
  }
  if (ec) return nullptr;
  const bool is_cast = present.count(CAST_FILE) != 0;
  if (!is_cast && !present.count(RECIPE_FILE)) return nullptr;

  const std::string name = path_utf8(folder.filename());
  if (!utf8_name(name)) return unreadable_name_entry(folder, name);
  const std::string recipe_file = is_cast ? CAST_FILE : RECIPE_FILE;
  Json out = Json::object();
  out["folder"] = name;
  out["folder_path"] = path_utf8(folder);
  out["recipe_file"] = recipe_file;
  out["name"] = "";
  out["memo"] = "";
  out["pictures"] = Json::array();
  out["failed"] = Json::array();
  out["failed_slots"] = Json::array();
  out["failed_causes"] = Json::array();
  out["failed_messages"] = Json::array();
  out["unfinished"] = Json::array();
  out["halted"] = Json::array();
  const bool stopped = present.count(STOPPED_FILE) != 0;
  Problems problems;
  const Json marks = read_record(folder, FAVOURITES_FILE, MAX_MARKS_BYTES, problems);
  std::set<std::string> favourites;
  if (marks.is_object() && marks.contains("favourites") && marks["favourites"].is_array()) {
    for (const Json& marked : marks["favourites"]) {
      if (marked.is_string()) favourites.insert(marked.get<std::string>());
    }
  }

  const Json recipe = is_cast ? read_cast(folder, problems) : read_record(folder, recipe_file, MAX_RECIPE_BYTES, problems);
  if (recipe.is_null()) {
    out["kind"] = "damaged";
    for (const std::string& file : files) {
      if (is_picture_name(file)) out["pictures"].push_back(picture(file, file, favourites));
    }
  } else if (is_cast) {
    sum_up_cast(recipe, files, folder, favourites, stopped, problems, out);
  } else {
    sum_up_single(recipe, files, folder, favourites, stopped, problems, out);
  }
  if (out["name"].get<std::string>().empty()) out["name"] = first_chars(name_after_stamp(name), kNameChars);
  out["kind_ja"] = kKindJa.at(out["kind"].get<std::string>());
  std::string created = text_of(recipe, "created");
  if (created.empty()) created = has_stamp(name) ? iso_from_stamp(name) : iso_from_stamp(stamp_of_time(modified_ns(folder)));
  out["created"] = first_chars(created, 40);
  out["engine"] = recipe.is_object() && recipe.contains("engine") && recipe["engine"].is_string()
                      ? Json(first_chars(recipe["engine"].get<std::string>(), 40))
                      : Json("");
  out["stopped"] = stopped;
  out["favourite"] = std::any_of(out["pictures"].begin(), out["pictures"].end(),
                                 [](const Json& p) { return p["favourite"].get<bool>(); });
  put_family(recipe, out);
  if (!problems.empty()) out["problem"] = join_pieces(problems, "。");
  return out;
}

namespace {

struct Listed {
  std::string key;   // the folder's stamp: from its name, else from its time of change
  std::string name;
};

using SharedJson = std::shared_ptr<const Json>;
using SharedList = std::shared_ptr<const std::vector<Listed>>;

// What was read of one path, kept while the path's time of change is the
// same; only a value read well after that time is trusted (settled), since
// a change within the file clock's step would not show in it.
// While one request reads a path, the others that want it wait for that
// read rather than repeat it (reading: a read is under way; reads: how many
// ended, so that a waiter knows a value came).
template <class Value>
struct Cached {
  long long modified = -1;
  bool settled = false;
  std::shared_ptr<const Value> value;
  bool reading = false;
  unsigned long long reads = 0;
  long long read_at = 0;  // when the value was read, on the file clock
};

// Never destroyed: handler threads may still run while the program ends.
struct HistoryCache {
  std::mutex mu;
  std::map<std::string, Cached<std::vector<Listed>>> listings;  // by output folder, newest first; guarded by mu
  std::map<std::string, Cached<Json>> summaries;  // by folder, null when not a result folder; guarded by mu
  std::condition_variable read_ended;        // a Cached's read ended
};

HistoryCache& cache() {
  static auto* c = new HistoryCache;
  return *c;
}

std::vector<Listed> list_folders(const fs::path& root) {
  std::vector<Listed> folders;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    if (it->is_symlink(kind_ec) || !it->is_directory(kind_ec)) continue;
    std::string name = path_utf8(it->path().filename());
    std::string key = has_stamp(name) ? name.substr(0, 13) : stamp_of_time(modified_ns(it->path()));
    folders.push_back({std::move(key), std::move(name)});
  }
  std::sort(folders.begin(), folders.end(), [](const Listed& a, const Listed& b) {
    return a.key != b.key ? a.key > b.key : a.name > b.name;
  });
  return folders;
}

// The cached value of `path` in `entries`, or a fresh one from `read`.
template <class Value, class Read>
std::shared_ptr<const Value> read_through(std::map<std::string, Cached<Value>>& entries, const fs::path& path,
                                          Read read) {
  const std::string key = path_utf8(path);
  const long long modified = modified_ns(path);
  HistoryCache& c = cache();
  std::unique_lock<std::mutex> lock(c.mu);
  Cached<Value>& entry = entries[key];  // a map's entries stay where they are
  if (entry.modified == modified && (entry.settled || (entry.reads > 0 && now_ns() - entry.read_at < kFreshNs)))
    return entry.value;
  if (entry.reading) {
    // Read as this request began, by another: as fresh as a read of our own.
    const unsigned long long reads = entry.reads;
    c.read_ended.wait(lock, [&] { return !entry.reading; });
    if (entry.reads != reads && entry.modified == modified) return entry.value;
  }
  entry.reading = true;
  lock.unlock();
  const long long read_at = now_ns();
  std::shared_ptr<const Value> value;
  try {
    value = read();
  } catch (...) {
    lock.lock();
    entry.reading = false;
    c.read_ended.notify_all();
    throw;
  }
  lock.lock();
  entry.modified = modified;
  entry.settled = read_at - modified > kSettleNs;
  entry.read_at = read_at;
  entry.value = value;
  entry.reading = false;
  ++entry.reads;
  c.read_ended.notify_all();
  return value;
}

SharedList folders_of(const fs::path& root) {
  return read_through(cache().listings, root,
                      [&] { return std::make_shared<const std::vector<Listed>>(list_folders(root)); });
}

SharedJson summary_of(const fs::path& folder) {
  return read_through(cache().summaries, folder, [&]() -> SharedJson {
    Json summary = summarise_folder(folder);
    return summary.is_null() ? nullptr : std::make_shared<const Json>(std::move(summary));
  });
}

// A family: the folder its first picture lies in and, when that folder is a
// cast, the member's picture (each member is a character of its own); an
// empty member for a folder of one character, whose candidates are one.
struct Family {
  std::string folder, member;
  auto operator<=>(const Family&) const = default;
};

// The listed folders that hold a cast, by name.
std::set<std::string> cast_folders(const fs::path& root, const std::vector<Listed>& folders) {
  std::set<std::string> casts;
  for (const Listed& f : folders) {
    const SharedJson entry = summary_of(root / utf8_path(f.name));
    if (entry && (*entry)["kind"] == "cast") casts.insert(f.name);
  }
  return casts;
}

// The family a derived result belongs to; nothing for an ordinary one.
std::optional<Family> family_of(const Json& entry, const std::set<std::string>& casts) {
  const Json& root = entry["root"];
  if (!root.is_object()) return std::nullopt;
  const std::string folder = root["folder"].get<std::string>();
  return Family{folder, casts.count(folder) ? root["file"].get<std::string>() : ""};
}

// Whether `entry` is on the page of `query.family` (with `query.member`):
// the folder where the family began, or a result of that family. Without a
// member a cast's page holds every member's family.
bool in_family(const Json& entry, const HistoryQuery& query, const std::set<std::string>& casts) {
  if (entry["folder"] == query.family) return true;
  const std::optional<Family> family = family_of(entry, casts);
  return family && family->folder == query.family && (query.member.empty() || family->member == query.member);
}

bool matches(const Json& entry, const HistoryQuery& query, const std::string& text, const std::set<std::string>& casts) {
  if (!query.kind.empty() && entry["kind"] != query.kind) return false;
  if (query.derived_only && entry["task"] == "") return false;
  if (!query.folder.empty() && entry["folder"] != query.folder) return false;
  if (!query.family.empty() && !in_family(entry, query, casts)) return false;
  if (query.favourites_only && !entry["favourite"].get<bool>()) return false;
  if (query.hide_failed && (entry["stopped"] == true || (entry["pictures"].empty() && !entry["failed"].empty())))
    return false;
  if (text.empty()) return true;
  return search_key(entry["name"].get<std::string>()).find(text) != std::string::npos ||
         search_key(entry["memo"].get<std::string>()).find(text) != std::string::npos;
}

}  // namespace

namespace {

// How many results belong to each family. Every folder is summed up for it
// (each summary is kept, so only the first page after a change pays for the
// reading).
std::map<Family, int> family_sizes(const fs::path& root, const std::vector<Listed>& folders,
                                   const std::set<std::string>& casts) {
  std::map<Family, int> sizes;
  for (const Listed& f : folders) {
    const SharedJson entry = summary_of(root / utf8_path(f.name));
    if (!entry) continue;
    if (const std::optional<Family> family = family_of(*entry, casts); family && family->folder != f.name)
      ++sizes[*family];
  }
  return sizes;
}

int size_of(const std::map<Family, int>& sizes, const Family& family) {
  const auto it = sizes.find(family);
  return it == sizes.end() ? 0 : it->second;
}

// What a listed entry says of the families: "derived", the size of the
// family that began in it (0 for a cast, whose members' families are each
// picture's own "derived"), and "family_member", the member whose family a
// result of a cast's member belongs to ("" otherwise).
void put_family_sizes(Json& shown, const std::map<Family, int>& sizes, const std::set<std::string>& casts) {
  const std::string folder = shown["folder"].get<std::string>();
  const bool cast = casts.count(folder) > 0;
  shown["derived"] = cast ? 0 : size_of(sizes, {folder, ""});
  if (cast) {
    for (Json& picture : shown["pictures"]) picture["derived"] = size_of(sizes, {folder, picture["file"].get<std::string>()});
  }
  const std::optional<Family> family = family_of(shown, casts);
  shown["family_member"] = family ? family->member : "";
}

}  // namespace

std::optional<PictureRef> family_turnaround(const fs::path& root, const PictureRef& family_root) {
  const SharedList folders = folders_of(root);
  const Json wanted = {{"folder", family_root.folder}, {"file", family_root.file}};
  for (const Listed& f : *folders) {
    const SharedJson entry = summary_of(root / utf8_path(f.name));
    if (!entry || (*entry)["task"] != "turnaround" || (*entry)["root"] != wanted) continue;
    const Json& pictures = (*entry)["pictures"];
    if (pictures.empty()) continue;
    const auto marked = std::find_if(pictures.begin(), pictures.end(), [](const Json& p) { return p["favourite"] == true; });
    return PictureRef{f.name, (marked != pictures.end() ? *marked : pictures[0])["file"].get<std::string>()};
  }
  return std::nullopt;
}

Json history_page(const fs::path& root, const HistoryQuery& query) {
  const SharedList folders = folders_of(root);
  const std::set<std::string> casts = cast_folders(root, *folders);
  const std::map<Family, int> sizes = family_sizes(root, *folders, casts);
  const std::string text = search_key(trim(query.text));
  Json entries = Json::array();
  long long at = std::max(0LL, query.offset);
  const long long total = static_cast<long long>(folders->size());
  for (; at < total && static_cast<int>(entries.size()) < std::max(1, query.limit); ++at) {
    const SharedJson entry = summary_of(root / utf8_path((*folders)[at].name));
    if (!entry || !matches(*entry, query, text, casts)) continue;
    Json shown = *entry;
    put_family_sizes(shown, sizes, casts);
    entries.push_back(std::move(shown));
  }
  Json page = Json::object();
  page["entries"] = std::move(entries);
  page["next"] = at < total ? Json(at) : Json();
  page["folders"] = total;
  return page;
}

void forget_summary(const fs::path& folder) {
  std::lock_guard<std::mutex> lock(cache().mu);
  const auto it = cache().summaries.find(path_utf8(folder));
  // Kept in the map (a reader may hold it), but matching no time of change.
  if (it != cache().summaries.end()) it->second.modified = std::numeric_limits<long long>::min();
}

void forget_folder_list(const fs::path& root) {
  std::lock_guard<std::mutex> lock(cache().mu);
  const auto it = cache().listings.find(path_utf8(root));
  if (it != cache().listings.end()) it->second.modified = std::numeric_limits<long long>::min();
}

}  // namespace mirune
