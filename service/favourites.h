// Favourite pictures: the ☆ marks of a result folder, kept in a small file
// of the folder's own (favourites.json, {"favourites": [file names]}) so
// that the recipe files keep their layout. Thread-safe: one lock orders
// every change, the file is replaced whole, never half written, and readers
// take no lock.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "service/http_server.h"

namespace mirune {

inline constexpr char FAVOURITES_FILE[] = "favourites.json";

// The marked file names of `folder`, in the order they were marked; none
// when the file is missing or damaged.
std::vector<std::string> read_favourites(const std::filesystem::path& folder);

// Marks or unmarks `file_name` in `folder`. Throws std::runtime_error with a
// readable message when the file cannot be written.
void set_favourite(const std::filesystem::path& folder, const std::string& file_name, bool on);

// POST /api/favourite {"folder": name below the output folder, "file":
// picture name, "on": bool}: {"favourites": [...]} after the change.
HttpReply api_favourite(const HttpRequest& request);

// GET /api/favourite?folder=<name below the output folder>: {"favourites":
// [...]}, the marks as they are now (for the large view, which may show a
// picture from any list).
HttpReply api_favourite_marks(const HttpRequest& request);

}  // namespace mirune
