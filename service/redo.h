// Drawing one missing picture of a result folder again: a candidate that
// failed, a cast member that failed, or a cast's group picture. The folder
// is named as the history lists it; the job draws into it, under the file
// name the picture would have had, with the folder's own prompt and engine,
// and leaves every other picture as it is. Thread-safe; keeps no state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "http/http_server.h"

namespace mirune {

// POST /api/redo {"folder": name as the history lists it, "path": its
// "folder_path" (optional, as for a deletion), "picture": a candidate's or
// member's number from 1, or "group"} -> {"id"} of a job in the job table.
// 404 for a folder that is not a listed result folder; 409 while a job of
// this run writes into it, when the picture is there already, or when it
// cannot be drawn from what the folder holds; 400 for a picture it never had.
HttpReply api_redo(const HttpRequest& request);

// Goes on with pictures of a result folder that were waiting for the usage
// limit when the program was closed: candidates' or members' numbers from 1
// (as text) and "group". Those drawn by now are left out. The id of the job
// that draws the rest (as the folder's own job, not as a redo), or nothing
// when none is left or the folder is no listed result folder any more.
std::optional<std::string> continue_pictures(const std::filesystem::path& folder,
                                             const std::vector<std::string>& pictures);

}  // namespace mirune
