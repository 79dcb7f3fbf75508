// A finished sticker set as the files that are submitted: each sticker as a
// PNG small enough for the markets, and the set's ZIP, written only once
// every rule of results/sticker_rules.h holds. Thread-safe: no shared state.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/picture.h"
#include "results/sticker_rules.h"

namespace mirune {

// A sticker's RGBA PNG bytes, at most STICKER_MAX_PNG_BYTES: written plainly
// first, then compressed harder, then with its colours reduced to fewer and
// fewer levels a channel (alpha kept as it is), until it fits. The colour
// of fully transparent pixels is made black first (nothing shows it, and it
// compresses). Throws std::runtime_error (Japanese) for an empty picture or
// when no step makes it fit.
std::string sticker_png(const Picture& sticker);

// A set that breaks the rules: the findings, their messages joined by line
// breaks as what().
class StickerSetError : public std::runtime_error {
 public:
  explicit StickerSetError(std::vector<StickerFinding> findings);
  const std::vector<StickerFinding>& findings() const { return findings_; }

 private:
  std::vector<StickerFinding> findings_;
};

// Writes `zip_name_in_folder` into `folder` whole or not at all (a
// temporary name, then a rename) from the folder's sticker files — every
// regular file named NN.png (01 to 99, in order), then main.png and tab.png
// — and returns its path. The ZIP's bytes are checked with
// check_sticker_zip first: a failing set throws StickerSetError and leaves
// any earlier ZIP as it was. Throws std::runtime_error (Japanese) when a
// file cannot be read or the ZIP cannot be written.
std::filesystem::path write_sticker_zip(const std::filesystem::path& folder,
                                        const std::string& zip_name_in_folder = "stickers.zip");

}  // namespace mirune
