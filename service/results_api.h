// The endpoints of the result folders: the history, the ☆ marks, the small
// pictures and the recipe inside a dropped picture. Each reads the current
// output folder from the settings and leaves the work to results/.
#pragma once

#include "http/http_server.h"

namespace mirune {

// GET /api/history?offset=&limit=&q=&kind=&fav=1&derived=1&family= on the
// current output folder.
HttpReply api_history(const HttpRequest& request);

// POST /api/favourite {"folder": name below the output folder, "file":
// picture name, "on": bool}: {"favourites": [...]} after the change.
HttpReply api_favourite(const HttpRequest& request);

// GET /api/small/<folder>/<file>: the small version of a picture below the
// current output folder, from the cache in the support folder.
HttpReply api_small(const HttpRequest& request);

// POST /api/recipe/picture: the body is the PNG's bytes; the reply is
// {"recipe": {...}} or a Japanese 400 saying what to do instead.
HttpReply api_picture_recipe(const HttpRequest& request);

}  // namespace mirune
