#include "imaging/font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "common/files.h"
#include "common/text.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;

const fs::path& shipped_font() {
  static const fs::path path = testing::source_dir() / "fonts" / "GenEiAntiqueNv6-M.ttf";
  return path;
}

const fs::path& symbol_font() {
  static const fs::path path = testing::source_dir() / "fonts" / "Symbola_hint.ttf";
  return path;
}

// `text` drawn by `font` with its ascender line at `top`, in a picture of its own.
Picture drawn(const Font& font, const std::string& text, double top = 6) {
  Picture picture = blank_picture(160, 48, 3, 255);
  font.draw(picture, 4, top, text);
  return picture;
}

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

int dark_pixels(const Picture& p) {
  int count = 0;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) count += p.at(x, y)[0] < 128;
  }
  return count;
}

TEST(Font, FilesThatAreNoFontArePassedOver) {
  testing::TempDir tmp;
  write(tmp.path() / "bad.ttf", std::string(1000, 'x'));
  EXPECT_EQ(open_font_file(path_utf8(tmp.path() / "bad.ttf"), 24), nullptr);
  EXPECT_EQ(open_font_file(path_utf8(tmp.path() / "missing.ttf"), 24), nullptr);
  // A broken copy of the shipped font (cut anywhere, even one byte short)
  // is no font either, and must not take the process down.
  const std::string shipped = read_file(shipped_font());
  for (const size_t keep : {size_t{16}, size_t{1000}, size_t{100000}, shipped.size() / 2, shipped.size() - 1}) {
    write(tmp.path() / "cut.ttf", shipped.substr(0, keep));
    EXPECT_EQ(open_font_file(path_utf8(tmp.path() / "cut.ttf"), 24), nullptr) << keep;
  }
  EXPECT_EQ(first_font({path_utf8(tmp.path() / "bad.ttf"), path_utf8(shipped_font())}, 24)->source(),
            path_utf8(shipped_font()));
  EXPECT_EQ(first_font({path_utf8(tmp.path() / "bad.ttf")}, 24)->source(), "built-in");
}

TEST(Font, BothFontsDrawBlackInkWithinTheirAdvanceAndLeaveAlphaAlone) {
  for (const auto& font : {open_font_file(path_utf8(shipped_font()), 24), builtin_font()}) {
    ASSERT_NE(font, nullptr);
    SCOPED_TRACE(font->source());
    const std::string text = "Aoi あおい";
    EXPECT_GT(font->advance(text), font->advance("Aoi"));
    Picture picture = blank_picture(200, 40, 4, 255);
    font->draw(picture, 10, 5, text);
    EXPECT_GT(dark_pixels(picture), 20);
    int right = -1;
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        if (picture.at(x, y)[0] < 128) right = std::max(right, x);
        ASSERT_EQ(picture.at(x, y)[3], 255);
      }
    }
    EXPECT_LE(right, 10 + font->advance(text) + 2);
    // Text over the edges is clipped, not written out of bounds.
    Picture tiny = blank_picture(3, 3, 1, 255);
    font->draw(tiny, -5, -10, text);
  }
}

TEST(Font, WhatTheMainFontLacksTheFallbackDrawsOnTheSameBaseline) {
  const auto main = open_font_file(path_utf8(shipped_font()), 24);
  const auto symbols = open_font_file(path_utf8(symbol_font()), 24);
  ASSERT_NE(main, nullptr);
  ASSERT_NE(symbols, nullptr);
  const auto label = with_fallbacks(open_font_file(path_utf8(shipped_font()), 24),
                                    [] {
                                      std::vector<std::unique_ptr<Font>> fallbacks;
                                      fallbacks.push_back(open_font_file(path_utf8(symbol_font()), 24));
                                      return fallbacks;
                                    }());
  EXPECT_EQ(label->source(), path_utf8(shipped_font()));
  // Alone, the main font draws every emoji as the same missing-glyph box.
  const Picture box = drawn(*main, "😀");
  EXPECT_EQ(drawn(*main, "🌸").pixels, box.pixels);
  for (const char* emoji : {"😀", "🌸", "🐱", "✨", "🎀", "👍"}) {
    SCOPED_TRACE(emoji);
    EXPECT_FALSE(main->has_glyph(to_u32(emoji)[0]));
    EXPECT_TRUE(label->has_glyph(to_u32(emoji)[0]));
    const Picture picture = drawn(*label, emoji);
    EXPECT_NE(picture.pixels, box.pixels);
    EXPECT_EQ(picture.pixels, drawn(*symbols, emoji, 6 + main->ascent() - symbols->ascent()).pixels);
  }
  // Mixed text: each font draws its own characters and the pen goes on by each part.
  EXPECT_DOUBLE_EQ(label->advance("あ😀い"), main->advance("あ") + symbols->advance("😀") + main->advance("い"));
  EXPECT_EQ(drawn(*label, "あい").pixels, drawn(*main, "あい").pixels);
  // The emoji form's selector shows nothing, and no box either, nor does a
  // skin tone; what no font has is still the main font's box.
  EXPECT_EQ(drawn(*label, "😀\uFE0F").pixels, drawn(*label, "😀").pixels);
  EXPECT_EQ(drawn(*label, "👍🏽").pixels, drawn(*label, "👍").pixels);
  EXPECT_EQ(drawn(*label, "\U000F0000").pixels, drawn(*main, "\U000F0000").pixels);
}

}  // namespace
}  // namespace mirune
