// Drawing one missing picture of a result folder again: a candidate that
// failed, a cast member that failed, or a cast's group picture. The folder
// is named as the history lists it; the job draws into it, under the file
// name the picture would have had, with the folder's own prompt and engine,
// and leaves every other picture as it is. Thread-safe; keeps no state.
#pragma once

#include "http/http_server.h"

namespace mirune {

// POST /api/redo {"folder": name as the history lists it, "path": its
// "folder_path" (optional, as for a deletion), "picture": a candidate's or
// member's number from 1, or "group"} -> {"id"} of a job in the job table.
// 404 for a folder that is not a listed result folder; 409 while a job of
// this run writes into it, when the picture is there already, or when it
// cannot be drawn from what the folder holds; 400 for a picture it never had.
HttpReply api_redo(const HttpRequest& request);

}  // namespace mirune
