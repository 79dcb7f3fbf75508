/*
 * Checks lineup and fit_to_cell from outside, by saving solid or random Pictures as PNG files in a
 * temporary folder, running lineup on them and decoding both sheets back with stb_image. Each
 * member takes a cell 400 pixels wide: LINEUP_PICTURE_HEIGHT picture rows (533 by these tests),
 * then a label band down to LINEUP_HEIGHT (577). label_ink finds a name's drawn pixels in that
 * band, so placement is checked by where dark pixels land. The fixture points the font lookup back
 * at the source tree around every test, because some tests aim it at the temporary folder. Later
 * tests check errors, fonts and the shared decoding pixel budget.
 */
#include "service/lineup.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <chrono>
#include <optional>
#include <random>
#include <thread>

#include "common/text.h"
#include "imaging/png.h"
#include "platform/env.h"
#include "results/pixel_budget.h"
#include "results/records.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;

// Defaulted equality lets EXPECT_EQ compare pixels read back from a sheet directly.
struct Rgb {
  unsigned char r, g, b;
  bool operator==(const Rgb&) const = default;
};

// Appends three bytes per pixel, row by row, so pixel (x, y) starts at byte (y * width + x) * 3.
Picture solid(int width, int height, Rgb color) {
  Picture p;
  p.width = width;
  p.height = height;
  for (int i = 0; i < width * height; ++i) p.pixels.insert(p.pixels.end(), {color.r, color.g, color.b});
  return p;
}

// A decoded PNG file, channels as stored.
struct Decoded {
  // `channels` is what stb_image reports for the file: 3 for the colour sheet, 1 for the grey one.
  int width = 0, height = 0, channels = 0;
  std::vector<unsigned char> pixels;
  Rgb at(int x, int y) const {
    const unsigned char* p = &pixels[(static_cast<size_t>(y) * width + x) * channels];
    // A one- or two-channel pixel repeats its first byte as r, g and b, so grey and colour sheets
    // are read alike.
    return channels >= 3 ? Rgb{p[0], p[1], p[2]} : Rgb{p[0], p[0], p[0]};
  }
};

// `path` as the lineup takes its file names: UTF-8 text.
Decoded load(const std::string& path) {
  Decoded d;
  // From bytes: stb_image opens files by narrow names, which Windows reads in its ANSI code page.
  const std::string bytes = testing::slurp(utf8_path(path));
  // A requested channel count of 0 keeps the stored count, which the tests check.
  unsigned char* data = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                              static_cast<int>(bytes.size()), &d.width, &d.height, &d.channels, 0);
  // EXPECT rather than ASSERT, because ASSERT only works in functions returning void; on failure
  // the pixels stay empty.
  EXPECT_NE(data, nullptr) << path;
  if (data) d.pixels.assign(data, data + static_cast<size_t>(d.width) * d.height * d.channels);
  stbi_image_free(data);
  return d;
}

// The dark pixels of the label band of one cell: their bounding box.
struct Ink {
  // Starts inverted, so the first dark pixel sets all four edges; right stays -1 until then, which
  // any() reads as no ink.
  int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
  bool any() const { return right >= 0; }
};

// Scans only the label band rows of the cell's 400 columns and counts a pixel as ink when its red
// value is below 128. Names are drawn dark on a light band, so the box bounds the text.
Ink label_ink(const Decoded& sheet, int cell) {
  Ink ink;
  for (int y = LINEUP_PICTURE_HEIGHT; y < LINEUP_HEIGHT; ++y) {
    for (int x = cell * 400; x < cell * 400 + 400; ++x) {
      if (sheet.at(x, y).r < 128) {
        ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
      }
    }
  }
  return ink;
}

class LineupTest : public ::testing::Test {
 protected:
  // set_src decides where fonts are looked for; both hooks reset it so a test that moved it leaves
  // nothing behind.
  void SetUp() override { set_src(testing::source_dir()); }
  void TearDown() override { set_src(testing::source_dir()); }

  std::string save(const std::string& name, const Picture& picture) {
    const fs::path file = tmp_.path() / name;
    write_binary_file(file, encode_png(picture));
    // Returned as UTF-8 text, the form lineup takes its file names in.
    return path_utf8(file);
  }
  // Japanese output names make every test write through non-ASCII paths.
  std::string color_out() const { return path_utf8(tmp_.path() / utf8_path("並び_カラー.png")); }
  std::string gray_out() const { return path_utf8(tmp_.path() / utf8_path("並び_白黒.png")); }

  testing::TempDir tmp_;
};

// A 300 x 400 picture scales to 400 x 533.3, kept as 533 rows, so two members give 800 x (533 +
// 44) = 800 x 577.
TEST_F(LineupTest, TwoMembersWithTheShippedFontCentredUnderTheirPictures) {
  ASSERT_TRUE(fs::exists(testing::source_dir() / "fonts" / "GenEiAntiqueNv6-M.ttf"));
  EXPECT_EQ(label_font(24)->source(), path_utf8(testing::source_dir() / "fonts" / "GenEiAntiqueNv6-M.ttf"));
  const std::string a = save("a.png", solid(300, 400, {200, 30, 30}));
  const std::string b = save("b.png", solid(300, 400, {30, 30, 200}));
  lineup({a, b}, {"あおい", "テスト"}, color_out(), gray_out());

  const Decoded color = load(color_out()), gray = load(gray_out());
  EXPECT_EQ(color.width, 800);
  EXPECT_EQ(color.height, 577);
  EXPECT_EQ(color.channels, 3);
  EXPECT_EQ(gray.width, 800);
  EXPECT_EQ(gray.height, 577);
  EXPECT_EQ(gray.channels, 1);
  EXPECT_EQ(color.at(0, 0), (Rgb{200, 30, 30}));
  // Row 532 is the last picture row; row 533 below is the first white row of the label band.
  EXPECT_EQ(color.at(399, 532), (Rgb{200, 30, 30}));
  EXPECT_EQ(color.at(400, 0), (Rgb{30, 30, 200}));
  EXPECT_EQ(color.at(0, 533), (Rgb{255, 255, 255}));
  for (int cell = 0; cell < 2; ++cell) {
    const Ink ink = label_ink(color, cell);
    ASSERT_TRUE(ink.any()) << "no label in cell " << cell;
    // Midpoint of the ink box; it must sit within 3 pixels of the cell's centre, 200 or 600.
    const double centre = (ink.left + ink.right) / 2.0;
    EXPECT_NEAR(centre, cell * 400 + 200, 3) << cell;
    EXPECT_GE(ink.top, 541);  // nothing above the ascender line ...
    EXPECT_LE(ink.top, 541 + 8);  // ... and the tall kana come close to it
    EXPECT_GT(ink.right - ink.left, 50);  // drawn at size 24, not a tiny fallback
  }
}

// 768 x 1024 also scales to 400 x 533, so the sheet stays 577 rows high and grows by 400 per
// member.
TEST_F(LineupTest, SevenMembersMakeASheetSevenCellsWide) {
  std::vector<std::string> images, names;
  for (int i = 0; i < 7; ++i) {
    images.push_back(save("m" + std::to_string(i) + ".png", solid(768, 1024, {40, 90, 140})));
    names.push_back("Member " + std::to_string(i));
  }
  lineup(images, names, color_out(), gray_out());
  const Decoded color = load(color_out());
  EXPECT_EQ(color.width, 2800);
  EXPECT_EQ(color.height, 577);
  EXPECT_TRUE(label_ink(color, 6).any());
}

// The cells are made on several threads: each must still be its member
// fitted alone, rows and black below short ones alike.
TEST_F(LineupTest, EveryCellIsItsMemberFittedAlone) {
  // Seeded so the random pixels, and any failure, repeat from run to run.
  std::mt19937 rng(11);
  std::vector<std::string> images;
  std::vector<Picture> members;
  // Wide, tall, small and very flat shapes, so cells end their picture rows at different heights.
  for (const auto& [width, height] : {std::pair{1024, 1536}, {1536, 1024}, {300, 400}, {800, 7}, {640, 900}}) {
    Picture p = solid(width, height, {0, 0, 0});
    for (unsigned char& v : p.pixels) v = static_cast<unsigned char>(rng());
    images.push_back(save("m" + std::to_string(images.size()) + ".png", p));
    members.push_back(std::move(p));
  }
  // No names: only the picture rows are compared, so the labels do not matter here.
  lineup(images, {}, color_out(), gray_out());
  const Decoded color = load(color_out());
  ASSERT_EQ(color.width, 400 * 5);
  for (size_t i = 0; i < members.size(); ++i) {
    // The reference is the same member fitted on its own; each row of 400 RGB pixels is 1200
    // bytes.
    const Picture cell = fit_to_cell(members[i]);
    for (int y = 0; y < LINEUP_PICTURE_HEIGHT; ++y) {
      const unsigned char* want = cell.at(0, y);
      // Row y of the sheet, starting 400 * i pixels in, where member i's cell begins.
      const unsigned char* got = &color.pixels[(static_cast<size_t>(y) * color.width + 400 * i) * 3];
      ASSERT_TRUE(std::equal(want, want + 1200, got)) << "cell " << i << ", row " << y;
    }
  }
}

// Where the resized picture ends, the box goes on in black.
TEST_F(LineupTest, PicturesAreResizedToWidth400AndCutTo533Rows) {
  // Expected rows follow height * 400 / width: 1536 x 1024 gives 266.7, so 267. The halves 1.5,
  // 2.5 and 3.5 (800 x 3, 5 and 7) give 2, 2 and 4 in the table, and 1024 x 1536 gives 600, cut to
  // 533.
  struct Case {
    int width, height;
    int picture_rows;  // rows of the cell that show the picture
  } cases[] = {
      {300, 400, 533}, {768, 1024, 533}, {1024, 1536, 533}, {1536, 1024, 267}, {500, 500, 400},
      {800, 3, 2},     {800, 5, 2},      {800, 7, 4},       {799, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Picture cell = fit_to_cell(solid(c.width, c.height, {250, 250, 250}));
    ASSERT_EQ(cell.width, 400);
    ASSERT_EQ(cell.height, 533);
    int rows = 0;
    while (rows < 533 && cell.pixels[static_cast<size_t>(rows) * 1200] > 200) ++rows;
    EXPECT_EQ(rows, c.picture_rows);
    for (int y = rows; y < 533; ++y) ASSERT_EQ(cell.pixels[static_cast<size_t>(y) * 1200 + 600], 0) << y;
  }
  // 800 x 1 scales to 0.5 rows and 2000 x 2 to 0.4; both fit to no row at all, and fitting throws.
  EXPECT_THROW(fit_to_cell(solid(800, 1, {1, 1, 1})), std::runtime_error);
  EXPECT_THROW(fit_to_cell(solid(2000, 2, {1, 1, 1})), std::runtime_error);
}

// The 400 x 600 resize keeps its rows 0 to 532, which come from source rows up to about 1365. The
// blue rows start at 1380, past that line with a margin for resampling, so no blue may show in the
// cell.
TEST_F(LineupTest, TallPictureLosesItsBottomRows) {
  Picture tall = solid(1024, 1536, {250, 20, 20});
  // The rows below 533 of the resized 400 x 600 picture: blue in the source.
  for (int y = 1380; y < 1536; ++y) {
    for (int x = 0; x < 1024; ++x) tall.pixels[(static_cast<size_t>(y) * 1024 + x) * 3 + 2] = 250;
  }
  const Picture cell = fit_to_cell(tall);
  for (int y = 0; y < 533; y += 4) EXPECT_LT(cell.pixels[static_cast<size_t>(y) * 1200 + 2], 40) << y;
}

// The weights are the 0.299, 0.587 and 0.114 luma factors times 65536; adding 0x8000 rounds. White
// gives (255 * 65536 + 32768) >> 16 = 255, which the last check expects of the label band's
// corner.
TEST_F(LineupTest, GreySheetIsTheLumaOfEveryColourPixel) {
  Picture noisy = solid(300, 400, {0, 0, 0});
  std::mt19937 rng(7);
  for (unsigned char& v : noisy.pixels) v = static_cast<unsigned char>(rng());
  for (int x = 0; x < 300; ++x) noisy.pixels[x * 3] = noisy.pixels[x * 3 + 1] = noisy.pixels[x * 3 + 2] = 0;
  lineup({save("n.png", noisy), save("w.png", solid(300, 400, {255, 255, 255}))}, {"ノイズ", "白"}, color_out(),
         gray_out());
  const Decoded color = load(color_out()), gray = load(gray_out());
  ASSERT_EQ(gray.channels, 1);
  for (int y = 0; y < color.height; ++y) {
    for (int x = 0; x < color.width; ++x) {
      const Rgb c = color.at(x, y);
      const unsigned want = (c.r * 19595u + c.g * 38470u + c.b * 7471u + 0x8000u) >> 16;
      ASSERT_EQ(gray.at(x, y).r, want) << x << "," << y;
    }
  }
  EXPECT_EQ(gray.at(799, 576).r, 255);
}

// The label font has no emoji: without the symbol font an emoji drew as the
// same box as a character that no font has.
TEST_F(LineupTest, EmojiInANameAreDrawnNotBoxed) {
  // Every code point of each name must have a glyph in the label font at size 24, except U+FE0F,
  // the variation selector.
  const auto font = label_font(24);
  for (const char* name : {"ミルネ😀", "🌸さくら🌸", "ねこ🐱✨", "りぼん🎀", "❤️はーと"}) {
    for (char32_t cp : to_u32(name)) EXPECT_TRUE(font->has_glyph(cp) || cp == 0xFE0F) << name;
  }
  const std::string a = save("a.png", solid(300, 400, {9, 9, 9}));
  for (const char* emoji : {"😀", "🌸", "🎀"}) {
    // U+F0000 is a private-use code point with no glyph, so cell 1 shows the missing-character
    // box. More than 20 differing red values in the band mean the emoji in cell 0 was drawn, not
    // boxed.
    lineup({a, a}, {emoji, "\U000F0000"}, color_out(), gray_out());
    const Decoded color = load(color_out());
    ASSERT_TRUE(label_ink(color, 0).any()) << emoji;
    int differing = 0;
    for (int y = LINEUP_PICTURE_HEIGHT; y < LINEUP_HEIGHT; ++y) {
      for (int x = 0; x < 400; ++x) differing += color.at(x, y).r != color.at(x + 400, y).r;
    }
    EXPECT_GT(differing, 20) << emoji << " is drawn as the box of a missing character";
  }
}

// A name far wider than its cell ends in "…" within the cell: its ink never
// reaches the next member's, which stays centred under its picture.
TEST_F(LineupTest, ANameWiderThanItsCellIsCutWithinIt) {
  // Three hundred wide characters at size 24 are thousands of pixels, far wider than a 400-pixel
  // cell.
  std::string long_name;
  for (int i = 0; i < 300; ++i) long_name += "漢";
  const std::string a = save("a.png", solid(300, 400, {9, 9, 9}));
  lineup({a, a, a}, {"あおい", long_name, "テスト"}, color_out(), gray_out());
  const Decoded color = load(color_out());
  const Ink cut = label_ink(color, 1);
  ASSERT_TRUE(cut.any());
  // The cut name keeps at least 8 pixels clear of both edges of cell 1.
  EXPECT_GE(cut.left, 400 + 8);
  EXPECT_LE(cut.right, 800 - 8);
  EXPECT_GT(cut.right - cut.left, 300);  // as much of the name as fits
  for (int cell : {0, 2}) {
    const Ink ink = label_ink(color, cell);
    EXPECT_NEAR((ink.left + ink.right) / 2.0, cell * 400 + 200, 3) << cell;
    EXPECT_LT(ink.right - ink.left, 100) << cell;
  }
}

TEST_F(LineupTest, WithoutAnyFontFileTheBuiltInFontDrawsTheNames) {
  // With no fonts folder under the source dir, label_font reports the built-in font.
  set_src(tmp_.path());  // no fonts/ there, and no system font on this machine's paths
  EXPECT_EQ(label_font(24)->source(), "built-in");
  lineup({save("a.png", solid(300, 400, {9, 9, 9})), save("b.png", solid(300, 400, {9, 9, 9}))},
         {"Aoi", "あ"}, color_out(), gray_out());
  const Decoded color = load(color_out());
  for (int cell = 0; cell < 2; ++cell) {
    const Ink ink = label_ink(color, cell);
    ASSERT_TRUE(ink.any()) << cell;
    EXPECT_NEAR((ink.left + ink.right) / 2.0, cell * 400 + 200, 3) << cell;
    EXPECT_GE(ink.top, 541);
  }
}

TEST_F(LineupTest, ABrokenShippedFontGivesWayToTheBuiltInOne) {
  fs::create_directories(tmp_.path() / "fonts");
  // A file with the font's name but no font in it must not stop the lookup: the built-in font
  // takes over.
  write_binary_file(tmp_.path() / "fonts" / "GenEiAntiqueNv6-M.ttf", "not a font");
  set_src(tmp_.path());
  EXPECT_EQ(label_font(24)->source(), "built-in");
}

// Two images and one name: the sheet is as wide as the images, and the second label band stays
// without ink.
TEST_F(LineupTest, NamesBeyondTheImagesAreNotDrawnAndMissingNamesLeaveBlankBands) {
  const std::string a = save("a.png", solid(300, 400, {1, 2, 3}));
  lineup({a, a}, {"ひとり"}, color_out(), gray_out());
  const Decoded color = load(color_out());
  EXPECT_EQ(color.width, 800);
  EXPECT_TRUE(label_ink(color, 0).any());
  EXPECT_FALSE(label_ink(color, 1).any());
}

// The broken file's name must be in the message, and no colour sheet is written when a member
// fails. 1600 x 2 fits to 0.5 rows and fails like 800 x 1. A grey sheet in a missing folder fails
// only after the colour sheet is written.
TEST_F(LineupTest, FailuresCarryTheFailingStep) {
  const std::string good = save("g.png", solid(300, 400, {1, 2, 3}));
  write_binary_file(tmp_.path() / "broken.png", "\x89PNG but not really");
  try {
    lineup({good, path_utf8(tmp_.path() / "broken.png")}, {"a", "b"}, color_out(), gray_out());
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("broken.png"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(utf8_path(color_out())));
  EXPECT_THROW(lineup({good, path_utf8(tmp_.path() / "missing.png")}, {"a", "b"}, color_out(), gray_out()),
               std::runtime_error);
  EXPECT_THROW(lineup({good, save("wide.png", solid(1600, 2, {1, 1, 1}))}, {"a", "b"}, color_out(), gray_out()),
               std::runtime_error);
  // The grey sheet cannot be written: the colour sheet stays.
  EXPECT_THROW(lineup({good, good}, {"a", "b"}, color_out(), path_utf8(tmp_.path() / "no" / "g.png")),
               std::runtime_error);
  EXPECT_TRUE(fs::exists(utf8_path(color_out())));
  // After all these failures, every pixel taken from the decoding budget has been given back.
  EXPECT_EQ(decoding_budget().taken(), 0);  // a failing member gave its pixels back
}

// Members are decoded within the service's one pixel budget: a lineup waits
// while others hold it, and is made whole when only one member fits at a
// time (no member's pixels are held while waiting for another's).
TEST_F(LineupTest, MembersAreDecodedWithinTheServicesPixelBudget) {
  std::vector<std::string> images, names;
  for (int i = 0; i < 5; ++i) {
    images.push_back(save("m" + std::to_string(i) + ".png", solid(300, 400, {10, 20, static_cast<unsigned char>(40 * i)})));
    names.push_back("m" + std::to_string(i));
  }
  // One member is 120000 pixels; leaving one and a half free lets only one member be decoded at a
  // time.
  const long long one = 300 * 400;
  {
    const PixelBudget::Share others = decoding_budget().take(DECODING_PIXELS - one - one / 2);
    lineup(images, names, color_out(), gray_out());
    EXPECT_EQ(load(color_out()).width, 400 * 5);
    // lineup held nothing once it returned: the only pixels taken are the ones held by `others`.
    EXPECT_EQ(decoding_budget().taken(), DECODING_PIXELS - one - one / 2);
  }
  // Removed so the later existence checks see only the threaded run's output.
  fs::remove(utf8_path(color_out()));

  // An optional, so reset() can release the whole budget while the lineup thread waits on it.
  std::optional<PixelBudget::Share> all = decoding_budget().take(DECODING_PIXELS);
  std::thread making([&] { lineup(images, names, color_out(), gray_out()); });
  bool waited = false;
  // Polls every millisecond, up to 60000 times, until the lineup shows up as waiting on the
  // budget.
  for (int i = 0; i < 60000 && !waited; ++i) {  // a minute at most
    waited = decoding_budget().waiting() > 0;
    if (!waited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(waited);
  // Still waiting, so no sheet may exist yet; releasing the budget lets it finish and return every
  // pixel.
  EXPECT_FALSE(fs::exists(utf8_path(color_out())));
  all.reset();
  making.join();
  EXPECT_EQ(load(color_out()).width, 400 * 5);
  EXPECT_EQ(decoding_budget().taken(), 0);
}

}  // namespace
}  // namespace mirune
