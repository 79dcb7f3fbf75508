// A cast folder's cast.json as read back: the recipe of a cast of two to
// CAST_MAX members, or why the folder is damaged. Folders are copied in from
// anywhere, and a cast.json may name any number of members; the history,
// drawing again and この子で all read it here, so that every one of them
// sees the same verdict and none holds more members than a cast can have.
// Thread-safe; keeps no state.
#pragma once

#include <filesystem>
#include <string>

#include "common/json.h"

namespace mirune {

struct CastRecord {
  enum class State { kMissing, kRead, kDamaged };
  State state = State::kMissing;
  // kRead: cast.json's object, whose "members" is an array of two to
  // CAST_MAX objects.
  Json recipe;
  // kDamaged: why, in Japanese, naming the file; empty when the file is no
  // JSON object at all (each reader then says so in its own words).
  std::string problem;
};

// CAST_FILE of `folder`, read as read_record_file reads it (a regular file
// of at most MAX_RECIPE_BYTES) and held to what a cast can be.
CastRecord read_cast_record(const std::filesystem::path& folder);

}  // namespace mirune
