/*
 * Stores a settings object as a text entry under RECIPE_KEYWORD inside a PNG and reads it back.
 * Writing merges the `which` keys into the recipe and rewrites the whole file. The endpoint checks
 * the PNG signature, pulls the entry out and answers a 400 with a user-facing message when it
 * cannot.
 */
#include "service/picture_recipe.h"

#include <system_error>

#include "common/files.h"
#include "imaging/png_text.h"
#include "service/records.h"

namespace mirune {
namespace fs = std::filesystem;

void embed_recipe(const fs::path& png, const Json& recipe, const Json& which) {
  // A recipe that is not an object is replaced by an empty one. Each key of `which` then overrides
  // the same key in the copy.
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
  // Without a text entry under RECIPE_KEYWORD the result is a null Json, which the endpoint
  // reports as no recipe.
  return text ? outside_object(*text) : Json();
}

HttpReply api_picture_recipe(const HttpRequest& request) {
  // The body must begin with the eight-byte PNG signature. A shorter body yields a shorter prefix
  // and fails the same comparison.
  if (request.body.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8))
    return error_reply("PNG 画像ではありません。ミルネが保存した PNG を選んでください。", 400);
  Json recipe;
  try {
    recipe = recipe_in_png(request.body);
  } catch (const std::runtime_error&) {
    return error_reply("この PNG の設定は大きすぎて読めません（" + std::to_string(MAX_PNG_TEXT_BYTES >> 20) +
                           " MB まで）。ミルネが保存した「候補」や集合絵の PNG を選んでください。",
                       400);
  }
  if (recipe.is_null())
    return error_reply("この画像にはミルネの設定が入っていません。ミルネが保存した「候補」や集合絵の PNG を選んでください。",
                       400);
  return json_reply(Json{{"recipe", std::move(recipe)}});
}

}  // namespace mirune
