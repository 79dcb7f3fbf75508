#include "service/favourites.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "common/files.h"
#include "common/json.h"
#include "platform/file_below.h"
#include "service/history.h"
#include "service/records.h"
#include "service/request.h"
#include "service/settings.h"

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

HttpReply api_favourite(const HttpRequest& request) {
  const Json body = json_body(request);
  const std::string folder = text_field(body, "folder");
  const std::string file = text_field(body, "file");
  const auto on = body.find("on");
  const fs::path root = out_root();
  // Both names must be plain entries below the output folder, reached
  // without a link, and the picture must be there.
  if (folder.empty() || file.empty() || stat_file_below(root, {folder, file}).kind != FileBelow::Kind::kFile)
    return error_reply("その画像が見つかりません。履歴を開き直してから、もう一度☆を押してください。", 404);
  try {
    set_favourite(root / utf8_path(folder), file, on != body.end() && !is_empty_value(*on));
  } catch (const std::exception& e) {
    return error_reply(std::string(e.what()) + "。保存先のフォルダに書き込めるか確かめてください。", 500);
  }
  return json_reply(Json{{"favourites", read_favourites(root / utf8_path(folder))}});
}

HttpReply api_favourite_marks(const HttpRequest& request) {
  static const std::string key = "folder=";
  const size_t mark = request.target.find('?');
  const std::string query = mark == std::string::npos ? "" : request.target.substr(mark + 1);
  std::string folder;
  for (size_t start = 0; start < query.size();) {
    const size_t end = std::min(query.find('&', start), query.size());
    if (query.compare(start, key.size(), key) == 0) folder = percent_decode(query.substr(start + key.size(), end - start - key.size()));
    start = end + 1;
  }
  const fs::path root = out_root();
  if (folder.empty() || stat_file_below(root, {folder}).kind != FileBelow::Kind::kFolder)
    return error_reply("その記録が見つかりません。履歴を読み直してください。", 404);
  return json_reply(Json{{"favourites", read_favourites(root / utf8_path(folder))}});
}

}  // namespace mirune
