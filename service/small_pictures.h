// Small versions of result pictures for the lists of the page: at most
// SMALL_HEIGHT pixels high, JPEG, made on request with the imaging module
// and kept in a cache folder of their own (never beside the originals),
// made again when an original's size or time of change is no longer what
// it was. Thread-safe: each cache file is replaced whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "service/http_server.h"

namespace mirune {

inline constexpr int SMALL_HEIGHT = 256;

class SmallPictures {
 public:
  explicit SmallPictures(std::filesystem::path cache_dir) : cache_dir_(std::move(cache_dir)) {}

  // The JPEG bytes of the small version of root/names[0]/names[1]/...;
  // nothing when no picture is there (the names are read as file_below.h
  // reads them: no link, nothing outside the root) or it cannot be decoded.
  std::optional<std::string> get(const std::filesystem::path& root, const std::vector<std::string>& names) const;

  // Where the cached version of that picture lives.
  std::filesystem::path cache_file(const std::filesystem::path& root, const std::vector<std::string>& names) const;

 private:
  std::filesystem::path cache_dir_;
};

// The service's cache: the support folder's small/.
const SmallPictures& small_pictures();

// Makes the small version of a picture just saved into `folder` (below the
// output folder it was made in), so that the lists find it ready; a failure
// only means it is made on the first request instead.
void prepare_small_picture(const std::filesystem::path& folder, const std::string& file_name) noexcept;

// GET /api/small/<folder>/<file>: the small version of a picture below the
// current output folder, from the cache in the support folder.
HttpReply api_small(const HttpRequest& request);

}  // namespace mirune
