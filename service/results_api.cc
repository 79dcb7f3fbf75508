/*
 * HTTP handlers over the result folders, each reading out_root() anew per request. The favourite
 * handlers check with stat_file_below that the named folder or picture exists below that root
 * before reading or changing marks. The history page gains limit-wait entries and a trash flag,
 * small pictures come from the small_pictures cache, and the recipe handler reads settings
 * embedded in an uploaded PNG's bytes.
 */
#include "service/results_api.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/failure_text.h"
#include "common/files.h"
#include "common/json.h"
#include "http/request.h"
#include "imaging/png_text.h"
#include "platform/file_below.h"
#include "platform/trash.h"
#include "results/favourites.h"
#include "results/history.h"
#include "results/picture_recipe.h"
#include "results/small_pictures.h"
#include "service/limit_wait.h"
#include "service/settings.h"

namespace mirune {
namespace fs = std::filesystem;

// Splits the query on '&' and each pair on its first '='; a key with no '=' gets an empty value,
// unknown keys are ignored, and a repeated key overwrites the earlier one.
HttpReply api_history(const HttpRequest& request) {
  HistoryQuery query;
  const size_t mark = request.target.find('?');
  const std::string params = mark == std::string::npos ? "" : request.target.substr(mark + 1);
  for (size_t start = 0; start < params.size();) {
    size_t end = params.find('&', start);
    if (end == std::string::npos) end = params.size();
    const std::string pair = params.substr(start, end - start);
    start = end + 1;
    const size_t eq = pair.find('=');
    const std::string key = pair.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : percent_decode(pair.substr(eq + 1));
    // Only offset and limit are numbers: offset is raised to at least 0 and limit clamped to
    // 1..200, so limit=500 becomes 200 and limit=0 becomes 1; a RequestError from the conversion
    // becomes a 400 naming the key.
    try {
      if (key == "offset") query.offset = std::max(0LL, to_whole_number(Json(value)));
      else if (key == "limit") query.limit = static_cast<int>(std::clamp(to_whole_number(Json(value)), 1LL, 200LL));
    } catch (const RequestError&) {
      return error_reply(key + " は数で指定してください", 400);
    }
    // Flags are true only for "1" or "true"; any other value, such as "yes", turns them off.
    if (key == "q") query.text = value;
    else if (key == "kind") query.kind = value;
    else if (key == "fav") query.favourites_only = value == "1" || value == "true";
    else if (key == "derived") query.derived_only = value == "1" || value == "true";
    else if (key == "hide_failed") query.hide_failed = value == "1" || value == "true";
    else if (key == "family") query.family = value;
    else if (key == "member") query.member = value;
    else if (key == "folder") query.folder = value;
  }
  // The root is read once, so the page, its waits and the trash flag all describe the same output
  // folder.
  const fs::path root = out_root();
  Json page = history_page(root, query);
  add_limit_waits(page, root);
  page["trash"] = has_trash(root);
  return json_reply(page);
}

// Marks a picture on or off: a missing "on" counts as off, otherwise is_empty_value decides; the
// reply reads the marks back after the write.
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
    return error_reply(failure_text(e) + "。保存先のフォルダに書き込めるか確かめてください。", 500);
  }
  return json_reply(Json{{"favourites", read_favourites(root / utf8_path(folder))}});
}

HttpReply api_favourite_marks(const HttpRequest& request) {
  static const std::string key = "folder=";
  const size_t mark = request.target.find('?');
  const std::string query = mark == std::string::npos ? "" : request.target.substr(mark + 1);
  std::string folder;
  // Takes the value of every pair that begins exactly with "folder=", the last one winning;
  // std::min turns a missing '&' into the end of the query. "?x=1&folder=a%20b" gives "a b".
  for (size_t start = 0; start < query.size();) {
    const size_t end = std::min(query.find('&', start), query.size());
    if (query.compare(start, key.size(), key) == 0) folder = percent_decode(query.substr(start + key.size(), end - start - key.size()));
    start = end + 1;
  }
  const fs::path root = out_root();
  // The name must be a folder directly below the root; an empty or missing one gives 404.
  if (folder.empty() || stat_file_below(root, {folder}).kind != FileBelow::Kind::kFolder)
    return error_reply("その記録が見つかりません。履歴を読み直してください。", 404);
  return json_reply(Json{{"favourites", read_favourites(root / utf8_path(folder))}});
}

HttpReply api_small(const HttpRequest& request) {
  static const std::string prefix = "/api/small/";
  const std::optional<std::vector<std::string>> names =
      url_path_names(std::string_view(request.target).substr(prefix.size()));
  // A malformed path and a picture the cache cannot serve both give the same 404.
  if (!names) return error_reply("小さな画像を作れません", 404);
  const std::optional<std::string> bytes = small_pictures().get(out_root(), *names);
  if (!bytes) return error_reply("小さな画像を作れません", 404);
  HttpReply reply;
  reply.content_type = "image/jpeg";
  reply.body = *bytes;
  return reply;
}

HttpReply api_picture_recipe(const HttpRequest& request) {
  // The 8-byte PNG signature is checked first, so an empty body or a GIF is refused here; a body
  // shorter than 8 bytes compares unequal.
  if (request.body.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8))
    return error_reply("PNG 画像ではありません。ミルネが保存した PNG を選んでください。", 400);
  Json recipe;
  try {
    recipe = recipe_in_png(request.body);
  } catch (const std::runtime_error&) {
    // A runtime_error from recipe_in_png is reported as text too large; shifting by 20 turns the
    // byte limit into whole MB, rounded down.
    return error_reply("この PNG の設定は大きすぎて読めません（" + std::to_string(MAX_PNG_TEXT_BYTES >> 20) +
                           " MB まで）。ミルネが保存した「候補」や集合絵の PNG を選んでください。",
                       400);
  }
  if (recipe.is_null())
    return error_reply("この画像にはミルネの設定が入っていません。ミルネが保存した「候補」や集合絵の PNG を選んでください。",
                       400);
  return json_reply(Json{{"recipe", std::move(recipe)}});
}

}  // namespace mirune
