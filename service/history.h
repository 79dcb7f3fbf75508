// The history of results: every result folder below an output folder,
// newest first, each summed up from what it holds (recipe.json or cast.json,
// its pictures, its small files of marks). A folder's summary is kept until
// the folder changes, and the sorted folder list until the output folder
// changes, so that a page of even a very long history costs a few stats.
// A folder without a recipe is not ours and is skipped; one whose recipe
// cannot be read is listed as damaged. Thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "service/http_server.h"
#include "service/records.h"  // STOPPED_FILE

namespace mirune {

// Beside recipe.json: how many candidates the job asked for and which failed.
inline constexpr char SLOTS_FILE[] = "slots.json";

struct HistoryQuery {
  long long offset = 0;  // the place in the newest-first folder list to go on from
  int limit = 40;        // entries at most
  std::string text;      // matched against name and memo, letter case aside
  std::string kind;      // "", "female", "male", "mascot" or "cast"
  bool favourites_only = false;
};

// {"entries": [summary, ...], "next": the offset of the next page or null,
// "folders": folders in the list}. The output folder missing gives none.
Json history_page(const std::filesystem::path& root, const HistoryQuery& query);

// The summary of one folder (read afresh), or null for a folder that is not
// a result folder: {"folder", "folder_path", "kind" (female, male, mascot, cast or
// damaged), "kind_ja", "name", "memo", "created", "engine", "pictures":
// [{"file", "label", "favourite"}], "failed": [labels], "unfinished":
// [labels of pictures of a job that never ended, or is still running],
// "stopped", "favourite", "recipe_file", and "problem" (Japanese) when a
// record file cannot be read}. Names and memos are cut to a few thousand
// characters at most, at a character's boundary.
Json summarise_folder(const std::filesystem::path& folder);

// Writes SLOTS_FILE: {"count": n, "failed": [numbers]}, and "running": true
// while the job is not `finished` (written as it starts, so that a job cut
// short by a full disk or a restart is not shown as complete). Throws
// std::runtime_error with a readable message on failure.
void record_slots(const std::filesystem::path& folder, int count, const std::vector<int>& failed,
                  bool finished = true);

// GET /api/history?offset=&limit=&q=&kind=&fav=1 on the current output folder.
HttpReply api_history(const HttpRequest& request);

}  // namespace mirune
