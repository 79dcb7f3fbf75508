// The part catalogue (character_catalog.yaml) and the style presets
// (app/styles.yaml), read once at start, and the lookups on top of them.
// After loading, the documents are read-only and every lookup is safe to
// call from any thread; tables built from the catalogue are fresh copies.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json.h"
#include "recipe/tables.h"

namespace mirune {

// A piece of data that a lookup needed is not there (a catalogue part, an
// item's label, a style preset or level). The message is Japanese and names
// what is missing.
struct RecipeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads both data files below the resource root `root` (character_catalog.yaml
// and app/styles.yaml) and keeps the root for the eye reference sheets
// (app/refs); throws with a readable message when a file is missing or
// broken. Called once at start before any other thread runs.
void load_recipe_data(const std::filesystem::path& root);

// Reads a YAML file of plain data as JSON: mappings keep their order, every
// scalar becomes text, a null scalar null. Throws on a missing file or bad YAML.
Json _load(const std::filesystem::path& path);

// The loaded documents; throw RecipeError before load_recipe_data.
const Json& CAT();
const Json& STY();
// The resource root the data was loaded from.
const std::filesystem::path& recipe_root();

// The text form of a selection value: a text as it is, a number as its JSON
// text (3 -> "3"), and anything else (null, true/false, lists, objects) the
// empty text. Every key of a Selection is read through this, so a value of an
// unexpected type is never an error: a non-text free text counts as empty
// unless it is a number.
std::string text_form(const Json& value);
// text_form of sel[key], "" when sel is no object or lacks the key.
std::string sel_text(const Json& sel, std::string_view key);

// The table of one catalogue part, ids in their text form, in file order.
PartTable _gem(std::string_view part);

// The table of a part for a gender: the men's table when there is one, the
// shared built-in tables for eye_angle / face_shape / expression, else the
// catalogue's.
PartTable _table(std::string_view part, std::string_view gender);

// The English phrase of a chosen value ("" when nothing is to be written);
// a colour that is no catalogue id is its own phrase.
std::string _en(std::string_view part, const Json& value, std::string_view gender = "female");

// The colour patches of "hair_color" or "eye_color": [{id, ja, color}].
Json _swatches(std::string_view part);

// The English style words of a preset, joined with ", " in the order of the
// axes; throws RecipeError naming the style when it is no preset.
std::string _style_words(std::string_view preset);

}  // namespace mirune
