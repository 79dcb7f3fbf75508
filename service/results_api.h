// The endpoints of the result folders: the history, the ☆ marks, the small
// pictures and the recipe inside a dropped picture. Each reads the current
// output folder from the settings and leaves the work to results/.
#pragma once

#include "http/http_server.h"

namespace mirune {

// GET /api/history?offset=&limit=&q=&kind=&fav=1&derived=1&hide_failed=1&family=&member=&folder=
// on the current output folder; the page also says whether its results would
// go to a trash when deleted ("trash": bool).
HttpReply api_history(const HttpRequest& request);

// POST /api/favourite {"folder": name below the output folder, "file":
// picture name, "on": bool}: {"favourites": [...]} after the change.
HttpReply api_favourite(const HttpRequest& request);

// GET /api/favourite?folder=<name below the output folder>: {"favourites":
// [...]}, the marks as they are now (for the large view, which may show a
// picture from any list).
HttpReply api_favourite_marks(const HttpRequest& request);

// GET /api/small/<folder>/<file>: the small version of a picture below the
// current output folder, from the cache in the support folder.
HttpReply api_small(const HttpRequest& request);

// POST /api/recipe/picture: the body is the PNG's bytes; the reply is
// {"recipe": {...}} or a Japanese 400 saying what to do instead.
HttpReply api_picture_recipe(const HttpRequest& request);

}  // namespace mirune
