#include "service/discard.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/failure_text.h"
#include "common/files.h"
#include "common/json.h"
#include "platform/trash.h"
#include "results/history.h"
#include "results/small_pictures.h"
#include "service/listed_folder.h"
#include "http/request.h"

namespace mirune {
namespace fs = std::filesystem;

namespace {

HttpReply not_listed() { return error_reply("その記録が見つかりません。履歴を読み直してください。", 404); }

bool gone(const fs::path& folder) {
  std::error_code ec;
  return fs::symlink_status(folder, ec).type() == fs::file_type::not_found;
}

}  // namespace

HttpReply api_discard(const HttpRequest& request) {
  const Json body = json_body(request);
  const std::string name = text_field(body, "folder");
  const auto for_good = body.find("for_good");
  // Found under the lock: of two deletes of one folder the second finds it
  // gone, and no job makes a folder between the look and the move.
  std::lock_guard<std::mutex> lock(folder_jobs_lock());
  const std::optional<fs::path> found = listed_result_folder(name, text_field(body, "path"));
  if (!found) return not_listed();
  const fs::path folder = *found;
  const fs::path root = folder.parent_path();
  if (job_writes_into(folder))
    return error_reply("まだ生成中の記録です。終わるか中止してから削除してください。", 409);
  if (job_writes_below(folder))
    return error_reply("この記録のフォルダの中に、まだ生成中の記録があります。終わるか中止してから削除してください。", 409);

  const bool trashed = for_good == body.end() || is_empty_value(*for_good);
  try {
    if (trashed) move_to_trash(folder);
    else remove_for_good(folder);
  } catch (const std::exception& e) {
    forget_summary(folder);
    forget_folder_list(root);
    // Taken away by something else meanwhile: there is nothing left to delete.
    if (gone(folder)) {
      forget_small_pictures(folder);
      return not_listed();
    }
    if (!trashed) return error_reply(failure_text(e) + "。保存先のフォルダに書き込めるか確かめてください。", 500);
    Json reply = {{"error", failure_text(e) + "。"}, {"trash_failed", true}};
    return json_reply(reply, 409);
  }
  forget_summary(folder);
  forget_folder_list(root);
  // Its small pictures go with it; a folder taken back from the trash has
  // them made again when the page asks.
  forget_small_pictures(folder);
  return json_reply(Json{{"folder", name}, {"trashed", trashed}});
}

}  // namespace mirune
