#include "service/discard.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/failure_text.h"
#include "common/files.h"
#include "common/json.h"
#include "platform/file_below.h"
#include "platform/trash.h"
#include "results/history.h"
#include "service/job_table.h"
#include "http/request.h"
#include "service/settings.h"

namespace mirune {
namespace fs = std::filesystem;
namespace {

// The output folder the page listed the folder in: the current one when the
// page names none, else the one of this run whose entry has that very path.
std::optional<fs::path> listing_root(const std::string& name, const std::string& listed_path) {
  const fs::path current = out_root();
  if (listed_path.empty()) return current;
  std::vector<fs::path> roots = used_roots();
  roots.insert(roots.begin(), current);
  for (const fs::path& root : roots) {
    if (path_utf8(root / utf8_path(name)) == listed_path) return root;
  }
  return std::nullopt;
}

// Whether the history lists `name` below `root` as a result folder: a
// plain name of a real folder reached without a link, holding a recipe.
bool listed_result(const fs::path& root, const std::string& name) {
  if (stat_file_below(root, {name}).kind != FileBelow::Kind::kFolder) return false;
  const Json summary = summarise_folder(root / utf8_path(name));
  return summary.is_object() && summary["folder"] == name;
}

bool job_writes_into(const fs::path& folder) {
  const std::string wanted = path_utf8(folder);
  for (const Json& record : job_table().snapshot_all()) {
    if (record.value("done", true)) continue;
    if (record.contains("folder") && record["folder"] == wanted) return true;
  }
  return false;
}

}  // namespace

HttpReply api_discard(const HttpRequest& request) {
  const Json body = json_body(request);
  const std::string name = text_field(body, "folder");
  const auto for_good = body.find("for_good");
  const std::optional<fs::path> root = listing_root(name, text_field(body, "path"));
  if (name.empty() || !root || !listed_result(*root, name))
    return error_reply("その記録が見つかりません。履歴を読み直してください。", 404);
  const fs::path folder = *root / utf8_path(name);
  if (job_writes_into(folder))
    return error_reply("まだ生成中の記録です。終わるか中止してから削除してください。", 409);

  const bool trashed = for_good == body.end() || is_empty_value(*for_good);
  try {
    if (trashed) move_to_trash(folder);
    else remove_for_good(folder);
  } catch (const std::exception& e) {
    forget_summary(folder);
    forget_folder_list(*root);
    if (!trashed) return error_reply(failure_text(e) + "。保存先のフォルダに書き込めるか確かめてください。", 500);
    Json reply = {{"error", failure_text(e) + "。"}, {"trash_failed", true}};
    return json_reply(reply, 409);
  }
  forget_summary(folder);
  forget_folder_list(*root);
  return json_reply(Json{{"folder", name}, {"trashed", trashed}});
}

}  // namespace mirune
