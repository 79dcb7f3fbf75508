// The character prompt builder: a Selection becomes the English prompt, the
// eye reference sheet and the character-database entry.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"

namespace mirune {

struct BuildResult {
  std::string prompt;              // lines joined with "\n"
  std::vector<std::string> refs;   // full paths of reference images
  Json db_entry;                   // {name: {"attr_ja", "desc_en", "file_name"}}
};

// Hands mascot selections to build_mascot.
BuildResult build(const Json& sel);

}  // namespace mirune
