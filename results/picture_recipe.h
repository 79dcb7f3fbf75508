// The recipe that travels inside each picture a job saves: the JSON of the
// folder's recipe.json (or cast.json) plus which picture of the job it is,
// as a PNG text chunk, so that a picture alone is enough to make it again.
// Thread-safe; keeps no state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.h"

namespace mirune {

// The PNG text keyword of the recipe.
inline constexpr std::string_view RECIPE_KEYWORD = "mirune-recipe";

// Writes `recipe` with `which` merged in (for example {"candidate": 2}) into
// the PNG file `png` in place (through a temporary file, so a reader never
// sees half a picture); the pixels stay as they are. Throws
// std::runtime_error when the file cannot be read, is no PNG, or cannot be
// replaced.
void embed_recipe(const std::filesystem::path& png, const Json& recipe, const Json& which);

// embed_recipe for a picture just saved: a failure leaves the picture as it
// was saved (a picture without its recipe is still the user's picture) and
// returns false.
bool carry_recipe(const std::filesystem::path& png, const Json& recipe, const Json& which) noexcept;

// The recipe inside PNG bytes (whole, or without their image data), or null
// when there is none, it is no JSON object, or it nests too deep. Throws
// std::runtime_error when its text is longer than any recipe (png_text.h's
// MAX_PNG_TEXT_BYTES), which is never read whole.
Json recipe_in_png(std::string_view png);

}  // namespace mirune
