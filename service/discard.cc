#include "service/discard.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/failure_text.h"
#include "common/files.h"
#include "common/json.h"
#include "platform/trash.h"
#include "results/history.h"
#include "service/listed_folder.h"
#include "http/request.h"

namespace mirune {
namespace fs = std::filesystem;

HttpReply api_discard(const HttpRequest& request) {
  const Json body = json_body(request);
  const std::string name = text_field(body, "folder");
  const auto for_good = body.find("for_good");
  const std::optional<fs::path> found = listed_result_folder(name, text_field(body, "path"));
  if (!found) return error_reply("その記録が見つかりません。履歴を読み直してください。", 404);
  const fs::path folder = *found;
  const fs::path root = folder.parent_path();
  std::lock_guard<std::mutex> lock(folder_jobs_lock());
  if (job_writes_into(folder))
    return error_reply("まだ生成中の記録です。終わるか中止してから削除してください。", 409);

  const bool trashed = for_good == body.end() || is_empty_value(*for_good);
  try {
    if (trashed) move_to_trash(folder);
    else remove_for_good(folder);
  } catch (const std::exception& e) {
    forget_summary(folder);
    forget_folder_list(root);
    if (!trashed) return error_reply(failure_text(e) + "。保存先のフォルダに書き込めるか確かめてください。", 500);
    Json reply = {{"error", failure_text(e) + "。"}, {"trash_failed", true}};
    return json_reply(reply, 409);
  }
  forget_summary(folder);
  forget_folder_list(root);
  return json_reply(Json{{"folder", name}, {"trashed", trashed}});
}

}  // namespace mirune
