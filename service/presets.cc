#include "service/presets.h"

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "common/text.h"
#include "results/records.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;

std::mutex& store_lock() {
  static std::mutex lock;
  return lock;
}

bool known_kind(const std::string& kind) { return kind == "female" || kind == "male" || kind == "mascot"; }

std::string kind_ja(const std::string& kind) {
  if (kind == "female") return "女性";
  if (kind == "male") return "男性";
  return "マスコット";
}

// Names are one preset when they differ only in white space around them (a
// full-width space included): the menu shows them alike.
bool same_name(const Json& stored, const std::string& name) {
  return stored.is_string() && trim(stored.get_ref<const std::string&>()) == trim(name);
}

// Empty when the name may be kept, else why not.
std::string name_problem(const std::string& name) {
  if (decode_utf8_lossy(name) != name) return "プリセットの名前に読めない文字があります。";
  const std::u32string points = to_u32(name);
  if (trim(name).empty()) return "プリセットの名前を入れてください。";
  if (points.size() > MAX_PRESET_NAME)
    return "プリセットの名前は" + std::to_string(MAX_PRESET_NAME) + "文字までにしてください。";
  for (char32_t c : points) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return "プリセットの名前に改行や制御文字は使えません。";
  }
  return "";
}

// The choices are the page's own: texts, numbers, flags and lists of them,
// never anything nested deeper or heavier than a preset needs.
bool plain_value(const Json& value) {
  if (value.is_string() || value.is_number() || value.is_boolean()) return true;
  if (!value.is_array()) return false;
  for (const auto& item : value) {
    if (!(item.is_string() || item.is_number() || item.is_boolean())) return false;
  }
  return true;
}

bool valid_selection(const Json& selection) {
  if (!selection.is_object()) return false;
  for (const auto& [key, value] : selection.items()) {
    if (!plain_value(value)) return false;
  }
  return selection.dump().size() <= MAX_PRESET_BYTES;
}

bool valid_entry(const Json& entry) {
  if (!entry.is_object()) return false;
  const auto name = entry.find("name");
  const auto kind = entry.find("kind");
  const auto selection = entry.find("selection");
  return name != entry.end() && name->is_string() && name_problem(name->get<std::string>()).empty() &&
         kind != entry.end() && kind->is_string() && known_kind(kind->get<std::string>()) &&
         selection != entry.end() && valid_selection(*selection);
}

// The file as read: every entry in its order, those that break the rules
// or lie beyond MAX_PRESETS included. They are not listed, but a change
// writes them back as they were: a preset the page cannot use is the
// user's still, and is never dropped.
struct Stored {
  Json entries = Json::array();
  bool damaged = false;  // the file is no list of presets at all
};

Stored read_store(const fs::path& folder) {
  Stored stored;
  const RecordFile file = read_record_file(folder, PRESETS_FILE, MAX_PRESETS_FILE);
  if (file.state == RecordFile::State::kMissing) return stored;
  // No deeper than MAX_JSON_DEPTH: the entries are copied and written back.
  const Json doc = file.state == RecordFile::State::kRead ? outside_object(file.text) : Json();
  const auto list = doc.is_object() ? doc.find("presets") : doc.end();
  if (!doc.is_object() || list == doc.end() || !list->is_array()) {
    stored.damaged = true;
    return stored;
  }
  stored.entries = *list;
  return stored;
}

// The places in `entries` of the presets the page lists: the first
// MAX_PRESETS valid ones of each kind, a name that an earlier one of its
// kind already holds (but for white space around it) not again.
std::vector<std::size_t> listed(const Json& entries) {
  std::vector<std::size_t> places;
  std::map<std::string, std::set<std::string>> names;  // by kind, trimmed
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!valid_entry(entries[i])) continue;
    std::set<std::string>& taken = names[entries[i]["kind"].get<std::string>()];
    if (taken.size() >= MAX_PRESETS || !taken.insert(trim(entries[i]["name"].get<std::string>())).second) continue;
    places.push_back(i);
  }
  return places;
}

std::size_t listed_of_kind(const Json& entries, const std::string& kind) {
  std::size_t count = 0;
  for (const std::size_t i : listed(entries)) count += entries[i]["kind"] == kind;
  return count;
}

Json listed_entries(const Json& entries) {
  Json list = Json::array();
  for (const std::size_t i : listed(entries)) list.push_back(entries[i]);
  return list;
}

Json reply_of(const Stored& stored) {
  const Json list = listed_entries(stored.entries);
  return Json{{"presets", list}, {"damaged", stored.damaged}, {"unlisted", stored.entries.size() - list.size()}};
}

// Moves the presets file aside, whatever it is, under DAMAGED_PRESETS_FILE
// or, when that name is taken (an earlier copy, a folder), the first free
// of "presets.damaged-2.json", "-3", ...: an earlier copy is never replaced.
void keep_aside(const fs::path& folder) {
  constexpr int kNames = 100;
  for (int n = 1; n <= kNames; ++n) {
    const std::string name = n == 1 ? DAMAGED_PRESETS_FILE : "presets.damaged-" + std::to_string(n) + ".json";
    std::error_code ec;
    if (fs::symlink_status(folder / name, ec).type() != fs::file_type::not_found) continue;
    fs::rename(folder / PRESETS_FILE, folder / name, ec);
    if (ec) throw std::runtime_error(std::string(PRESETS_FILE) + " を " + name + " へ移せません");
    return;
  }
  throw std::runtime_error(std::string(PRESETS_FILE) + " を移す名前がありません（" +
                           DAMAGED_PRESETS_FILE + " から presets.damaged-" + std::to_string(kNames) +
                           ".json まで使われています）");
}

// Writes the entries back. A file that could not be read, and one whose
// unlisted entries would now make it too large to read, goes aside first,
// for whoever wants to mend it by hand; the new file then holds what the
// page lists.
void write_store(const fs::path& folder, Stored& stored) {
  if (stored.damaged) {
    keep_aside(folder);
    stored.damaged = false;
  }
  std::string text = Json{{"presets", stored.entries}}.dump(2) + "\n";
  if (text.size() > MAX_PRESETS_FILE) {
    keep_aside(folder);
    stored.entries = listed_entries(stored.entries);
    text = Json{{"presets", stored.entries}}.dump(2) + "\n";
  }
  write_text_file(folder / PRESETS_FILE, text);
}

// The place in the entries of the listed preset `name` of `kind`, or the
// entries' size when none is listed.
std::size_t find_preset(const Json& entries, const std::string& kind, const std::string& name) {
  for (const std::size_t i : listed(entries)) {
    if (entries[i]["kind"] == kind && same_name(entries[i]["name"], name)) return i;
  }
  return entries.size();
}

}  // namespace

Json load_presets(const fs::path& folder) {
  std::lock_guard<std::mutex> hold(store_lock());
  return reply_of(read_store(folder));
}

Json save_preset(const fs::path& folder, const std::string& kind, const std::string& name, const Json& selection) {
  if (!known_kind(kind)) throw PresetError("プリセットの種類が分かりません。", 400);
  if (const std::string problem = name_problem(name); !problem.empty()) throw PresetError(problem, 400);
  if (!valid_selection(selection)) throw PresetError("この選択はプリセットにできません。", 400);

  std::lock_guard<std::mutex> hold(store_lock());
  Stored stored = read_store(folder);
  const Json entry{{"name", trim(name)}, {"kind", kind}, {"selection", selection}};
  const std::size_t at = find_preset(stored.entries, kind, name);
  if (at < stored.entries.size()) {
    stored.entries[at] = entry;
  } else if (listed_of_kind(stored.entries, kind) >= MAX_PRESETS) {
    throw PresetError(kind_ja(kind) + "のプリセットは" + std::to_string(MAX_PRESETS) +
                          "個までです。この種類の使わないものを消してください。",
                      409);
  } else {
    stored.entries.push_back(entry);
  }
  write_store(folder, stored);
  return reply_of(stored);
}

Json delete_preset(const fs::path& folder, const std::string& kind, const std::string& name) {
  std::lock_guard<std::mutex> hold(store_lock());
  Stored stored = read_store(folder);
  const std::size_t at = find_preset(stored.entries, kind, name);
  if (at == stored.entries.size()) throw PresetError("そのプリセットは見つかりません。", 404);
  stored.entries.erase(at);
  write_store(folder, stored);
  return reply_of(stored);
}

}  // namespace mirune
