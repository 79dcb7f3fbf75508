// Discarding a result from the history: its whole folder goes to the
// system's trash (platform/trash.h), or is removed for good when the user
// agreed to that. Only a folder the history lists can be named, and only by
// its name as listed, directly inside an output folder of this run: no path
// of the request is used as it came. Thread-safe.
#pragma once

#include "http/http_server.h"

namespace mirune {

// POST /api/history/delete {"folder": name as the history lists it,
// "path": its "folder_path" as listed (optional; the current output folder
// is meant without it), "for_good": bool}: {"folder", "trashed": bool}.
// 404 for a folder that is not (or no longer) a listed result folder, so
// the second of two deletes of one folder; 409 while a job of this run still
// writes into it or into a folder inside it, and 409 with "trash_failed":
// true when it could not go to the trash (it is then where it was). Its
// small pictures go with it.
HttpReply api_discard(const HttpRequest& request);

}  // namespace mirune
