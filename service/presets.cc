#include "service/presets.h"

#include <mutex>
#include <stdexcept>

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

struct Stored {
  Json presets = Json::array();
  bool damaged = false;
};

Stored read_store(const fs::path& folder) {
  Stored stored;
  const RecordFile file = read_record_file(folder, PRESETS_FILE, MAX_PRESETS_FILE);
  if (file.state == RecordFile::State::kMissing) return stored;
  const Json doc = file.state == RecordFile::State::kRead ? Json::parse(file.text, nullptr, false) : Json();
  const auto list = doc.is_object() ? doc.find("presets") : doc.end();
  if (!doc.is_object() || list == doc.end() || !list->is_array()) {
    stored.damaged = true;
    return stored;
  }
  for (const auto& entry : *list) {
    if (valid_entry(entry) && stored.presets.size() < MAX_PRESETS) stored.presets.push_back(entry);
  }
  return stored;
}

Json reply_of(const Stored& stored) { return Json{{"presets", stored.presets}, {"damaged", stored.damaged}}; }

// A damaged file is kept beside the new one, for whoever wants to mend it by
// hand: the user's presets are never dropped without a trace.
void write_store(const fs::path& folder, const Stored& stored) {
  if (stored.damaged) {
    // An older copy goes first: a rename onto it fails on some systems.
    std::error_code ec;
    fs::remove(folder / DAMAGED_PRESETS_FILE, ec);
    fs::rename(folder / PRESETS_FILE, folder / DAMAGED_PRESETS_FILE, ec);
    if (ec) throw std::runtime_error("読めなかった " + std::string(PRESETS_FILE) + " を " + DAMAGED_PRESETS_FILE + " へ移せません");
  }
  write_text_file(folder / PRESETS_FILE, Json{{"presets", stored.presets}}.dump(2) + "\n");
}

std::size_t find_preset(const Json& presets, const std::string& kind, const std::string& name) {
  for (std::size_t i = 0; i < presets.size(); ++i) {
    if (presets[i]["kind"] == kind && presets[i]["name"] == name) return i;
  }
  return presets.size();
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
  const Json entry{{"name", name}, {"kind", kind}, {"selection", selection}};
  const std::size_t at = find_preset(stored.presets, kind, name);
  if (at < stored.presets.size()) {
    stored.presets[at] = entry;
  } else if (stored.presets.size() >= MAX_PRESETS) {
    throw PresetError("プリセットは" + std::to_string(MAX_PRESETS) + "個までです。使わないものを消してください。", 409);
  } else {
    stored.presets.push_back(entry);
  }
  write_store(folder, stored);
  stored.damaged = false;
  return reply_of(stored);
}

Json delete_preset(const fs::path& folder, const std::string& kind, const std::string& name) {
  std::lock_guard<std::mutex> hold(store_lock());
  Stored stored = read_store(folder);
  const std::size_t at = find_preset(stored.presets, kind, name);
  if (at == stored.presets.size()) throw PresetError("そのプリセットは見つかりません。", 404);
  stored.presets.erase(at);
  write_store(folder, stored);
  return reply_of(stored);
}

}  // namespace mirune
