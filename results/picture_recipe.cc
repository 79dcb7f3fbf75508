/*
 * Embeds a recipe, merged with one picture's own fields, as a PNG text chunk under RECIPE_KEYWORD
 * by rewriting the whole file, and reads it back again; carry_recipe turns any failure of the
 * embed into false.
 */
#include "results/picture_recipe.h"

#include <system_error>

#include "common/files.h"
#include "imaging/png_text.h"
#include "results/records.h"

namespace mirune {
namespace fs = std::filesystem;

void embed_recipe(const fs::path& png, const Json& recipe, const Json& which) {
  // A recipe that is not an object becomes an empty object, and any key of `which` overwrites a
  // recipe key of the same name.
  Json carried = recipe.is_object() ? recipe : Json::object();
  for (const auto& [key, value] : which.items()) carried[key] = value;
  const std::string bytes = read_file(png);
  const std::string tagged = with_png_text(bytes, RECIPE_KEYWORD, dump_pretty(carried));
  write_binary_file(png, tagged);  // whole or not at all: the picture stays as it was on failure
}

bool carry_recipe(const fs::path& png, const Json& recipe, const Json& which) noexcept {
  try {
    embed_recipe(png, recipe, which);
    return true;
  } catch (...) {
    return false;
  }
}

Json recipe_in_png(std::string_view png) {
  const std::optional<std::string> text = png_text(png, RECIPE_KEYWORD);
  return text ? outside_object(*text) : Json();
}

}  // namespace mirune
