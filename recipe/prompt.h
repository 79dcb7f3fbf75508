// The character prompt builder: a Selection becomes the English prompt, the
// eye reference sheet and the character-database entry. Depends only on its
// argument, the read-only tables and one file-exists test; thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"

namespace mirune {

// The name of a character whose name was left empty: its database key, its
// picture's and its folder's name.
inline constexpr char NEW_CHARACTER_NAME[] = "新キャラ";

struct BuildResult {
  std::string prompt;             // lines joined with "\n"
  std::vector<std::string> refs;  // full paths of reference images
  Json db_entry;                  // {name: {"attr_ja", "desc_en", "file_name"}}
};

// Hands mascot selections to build_mascot. Throws RecipeError when the style
// is no preset (or a catalogue part that a chosen value needs is missing).
BuildResult build(const Json& sel);

// The eye reference sheet of a style for women or men (it may not exist).
std::filesystem::path eye_sheet_path(const std::string& style, bool male);

}  // namespace mirune
