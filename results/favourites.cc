#include "results/favourites.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "common/files.h"
#include "common/json.h"
#include "platform/file_below.h"
#include "results/folder_files.h"
#include "results/history.h"
#include "results/records.h"

namespace mirune {
namespace fs = std::filesystem;
namespace {

std::mutex& favourites_lock() {
  static auto* lock = new std::mutex;  // never destroyed: job threads may outlive exit handlers
  return *lock;
}

std::vector<std::string> read_marks(const fs::path& folder) {
  std::vector<std::string> names;
  const RecordFile file = read_record_file(folder, FAVOURITES_FILE, MAX_MARKS_BYTES);
  if (file.state != RecordFile::State::kRead) return names;
  try {
    const Json value = parse_outside_json(file.text);
    const auto list = value.find("favourites");
    if (value.is_object() && list != value.end() && list->is_array()) {
      for (const Json& name : *list) {
        if (name.is_string()) names.push_back(name.get<std::string>());
      }
    }
  } catch (const std::exception&) {
    // A damaged file marks nothing; the next change writes a sound one.
  }
  return names;
}

}  // namespace

// Without the lock: the file is only ever replaced whole, so a reader sees
// the old marks or the new ones, and a reader never waits for a writer.
std::vector<std::string> read_favourites(const fs::path& folder) { return read_marks(folder); }

void set_favourite(const fs::path& folder, const std::string& file_name, bool on) {
  std::lock_guard<std::mutex> lock(favourites_lock());
  std::vector<std::string> names = read_marks(folder);
  const auto it = std::find(names.begin(), names.end(), file_name);
  if (on == (it != names.end())) return;
  if (on) {
    names.push_back(file_name);
  } else {
    names.erase(it);
  }
  write_text_file(folder / FAVOURITES_FILE, recipe_json(Json{{"favourites", names}}));
  forget_summary(folder);
}

}  // namespace mirune
