/*
 * Tests the recipe upload route together with carry_recipe: a recipe embedded into a PNG keeps its
 * pixels and reads back through api_picture_recipe. Every kind of unusable upload gets a 400 that
 * mentions PNG, and carry_recipe returns false on a non-PNG or a missing file without changing
 * anything.
 */
#include "service/results_api.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/files.h"
#include "imaging/decode.h"
#include "imaging/png.h"
#include "imaging/png_text.h"
#include "results/picture_recipe.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;

// Calls the endpoint directly, so routing and the origin checks play no part.
HttpRequest upload(std::string bytes) {
  HttpRequest r;
  r.method = "POST";
  r.target = "/api/recipe/picture";
  r.body = std::move(bytes);
  return r;
}

TEST(PictureRecipe, EmbeddedInPlaceAndReadBackThroughTheRoute) {
  mirune::testing::TempDir dir;
  const fs::path file = dir.path() / fs::u8path("候補2.png");
  const std::string plain = encode_png(blank_picture(20, 30, 3, 77));
  std::ofstream(file, std::ios::binary) << plain;
  const Json recipe = {{"selection", {{"gender", "female"}, {"name", "あおい"}}}, {"prompt", "a girl"}};

  // The third argument's fields come back merged into the recipe, as expected["candidate"] = 2
  // shows.
  ASSERT_TRUE(carry_recipe(file, recipe, Json{{"candidate", 2}}));
  const std::string tagged = read_file(file);
  EXPECT_EQ(decode_picture(tagged).pixels, decode_picture(plain).pixels);
  // No ".recipe.tmp" sibling may remain after a successful embed.
  EXPECT_FALSE(fs::exists(fs::path(file).concat(".recipe.tmp")));

  const HttpReply reply = api_picture_recipe(upload(tagged));
  ASSERT_EQ(reply.status, 200) << reply.body;
  Json expected = recipe;
  expected["candidate"] = 2;
  EXPECT_EQ(Json::parse(reply.body)["recipe"], expected);
}

TEST(PictureRecipe, RefusalsSayWhatToDo) {
  const std::string plain = encode_png(blank_picture(4, 4, 3, 0));
  // Bodies that all must fail: a 500-level nested array, a JSON list instead of an object, and
  // text longer than MAX_PNG_TEXT_BYTES.
  const std::string deep = with_png_text(plain, RECIPE_KEYWORD, std::string(500, '[') + std::string(500, ']'));
  const std::string list = with_png_text(plain, RECIPE_KEYWORD, "[1]");
  const std::string long_text = with_png_text(plain, RECIPE_KEYWORD, "{\"a\": \"" + std::string(MAX_PNG_TEXT_BYTES, 'a') + "\"}");
  for (const std::string& body : {std::string("GIF89a"), std::string(), plain, deep, list, long_text}) {
    const HttpReply reply = api_picture_recipe(upload(body));
    EXPECT_EQ(reply.status, 400);
    // Each refusal must mention PNG, so it tells the user what kind of file to choose instead.
    EXPECT_NE(Json::parse(reply.body)["error"].get<std::string>().find("PNG"), std::string::npos);
  }
}

TEST(PictureRecipe, ANonPictureStaysAsItWas) {
  mirune::testing::TempDir dir;
  const fs::path file = dir.path() / "x.png";
  std::ofstream(file, std::ios::binary) << "not a png";
  // A failed embed returns false and leaves the file's bytes exactly as they were.
  EXPECT_FALSE(carry_recipe(file, Json::object(), Json{{"candidate", 1}}));
  EXPECT_EQ(read_file(file), "not a png");
  EXPECT_FALSE(carry_recipe(dir.path() / "missing.png", Json::object(), Json::object()));
}

}  // namespace
}  // namespace mirune
