// Small versions of result pictures for the lists of the page: at most
// SMALL_HEIGHT pixels high, JPEG, made on request with the imaging module
// and kept in a cache folder of their own (never beside the originals),
// made again when an original's size or time of change is no longer what
// it was. The originals are untrusted (anything can be dropped into the
// output folder), so each is made by one request at a time, their decoding
// takes from the service's one pixel budget (pixel_budget.h), and a picture
// that cannot be made is not tried again until it changes. The small
// pictures of one result folder lie in a cache folder of their own, so that
// they go when it goes. Thread-safe: each cache file is replaced whole.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "results/pixel_budget.h"

namespace mirune {

inline constexpr int SMALL_HEIGHT = 256;

// The largest original that is read at all: a picture within
// MAX_PICTURE_PIXELS stored without any compression is smaller.
inline constexpr std::size_t SMALL_ORIGINAL_MAX_BYTES = std::size_t{256} << 20;

class SmallPictures {
 public:
  // Decodes take their pixels from `budget`. `before_decode`, when given, is
  // called just before each decode, once its pixels are taken: tests count
  // decodes and hold them.
  explicit SmallPictures(std::filesystem::path cache_dir, PixelBudget& budget = decoding_budget(),
                         std::function<void()> before_decode = {});
  ~SmallPictures();

  // The JPEG bytes of the small version of root/names[0]/names[1]/...;
  // nothing when no picture is there (the names are read as file_below.h
  // reads them: no link, nothing outside the root) or it cannot be decoded.
  // While one request makes it, another for the same picture waits for that
  // one and takes its result; one that could not be made is remembered by
  // the original's size and time of change and answered at once.
  std::optional<std::string> get(const std::filesystem::path& root, const std::vector<std::string>& names) const;

  // Where the cached version of that picture lives: in the cache folder of
  // root/names[0], the result folder that holds it.
  std::filesystem::path cache_file(const std::filesystem::path& root, const std::vector<std::string>& names) const;

  // Removes the small pictures of every picture in `folder` (root/names[0]
  // as get names it). One being made meanwhile is removed as it is stored,
  // its original having gone with the folder.
  void forget_folder(const std::filesystem::path& folder) const;

 private:
  struct Shared;
  std::optional<std::string> make(const std::filesystem::path& root, const std::vector<std::string>& names,
                                  const std::string& key, const std::string& stamp) const;

  std::filesystem::path cache_dir_;
  std::function<void()> before_decode_;
  PixelBudget& budget_;
  std::unique_ptr<Shared> shared_;  // what requests share: pictures being made, failures
};

// The service's cache: small/ in the cache folder (platform/env.h cache_dir).
const SmallPictures& small_pictures();

// Makes the small version of a picture just saved into `folder` (below the
// output folder it was made in), so that the lists find it ready; a failure
// only means it is made on the first request instead.
void prepare_small_picture(const std::filesystem::path& folder, const std::string& file_name) noexcept;

// Removes the small pictures of the pictures in `folder`, a result folder
// that was deleted or moved to the trash; failures only leave them behind.
void forget_small_pictures(const std::filesystem::path& folder) noexcept;

}  // namespace mirune
