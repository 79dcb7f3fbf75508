#include "imaging/font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "common/files.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;

const fs::path& shipped_font() {
  static const fs::path path = testing::source_dir() / "fonts" / "GenEiAntiqueNv6-M.ttf";
  return path;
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

}  // namespace
}  // namespace mirune
