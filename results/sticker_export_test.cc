/*
 * Exercises sticker_png and write_sticker_zip against the rule checker. Stickers drawn from
 * synthetic discs and seeded noise are encoded, then decoded back or passed to check_sticker_png.
 * Sets written into a temporary folder are zipped and read back with read_zip. The PNG tests cover
 * the plain path, colour reduction under the 1 MB limit, and the two failures. The ZIP tests cover
 * which files enter the archive and in what order, and that a refused set leaves the folder
 * exactly as it was.
 */
#include "results/sticker_export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "common/files.h"
#include "imaging/decode.h"
#include "imaging/font.h"
#include "imaging/png.h"
#include "imaging/sticker_words.h"
#include "results/zip_file.h"
#include "tests/testing/testing.h"
#include "results/sticker_testing.h"

namespace mirune {
namespace {

using testing::slurp;
using testing::spit;
using testing::TempDir;

// A stand-in sticker: an opaque disc with a soft edge on a transparent
// canvas whose hidden colour is the key green.
Picture disc(int width, int height, int inset = 20) {
  // Only the colour differs from the disc the rule tests draw.
  return testing::sticker_disc(width, height, inset, {40, 200, 60});
}

// Colour noise that no compression squeezes; alpha opaque, or noise too.
Picture noise(int width, int height, bool noisy_alpha) {
  // A fixed seed makes the noise, and so the encoded sizes these tests depend on, the same on
  // every run.
  std::mt19937 random(7);
  Picture picture = blank_picture(width, height, 4, 255);
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    // Index i % 4 == 3 is the alpha byte of an RGBA pixel; it keeps the blank picture's value
    // unless noisy_alpha is set.
    if (i % 4 != 3 || noisy_alpha) picture.pixels[i] = static_cast<unsigned char>(random() & 0xFF);
  }
  return picture;
}

TEST(StickerPng, ASmallStickerIsWrittenPlainlyWithItsHiddenColourCleared) {
  const Picture sticker = disc(370, 320);
  const std::string bytes = sticker_png(sticker);
  const Picture back = decode_picture(bytes, 0);
  ASSERT_EQ(back.channels, 4);
  for (size_t i = 0; i < back.pixels.size(); i += 4) {
    ASSERT_EQ(back.pixels[i + 3], sticker.pixels[i + 3]);
    // Only fully transparent pixels lose their colour; for visible ones the green channel, the
    // disc's largest, is compared as a sample of the colour kept.
    if (back.pixels[i + 3] == 0) {
      ASSERT_EQ(back.pixels[i] | back.pixels[i + 1] | back.pixels[i + 2], 0) << i;
    } else {
      ASSERT_EQ(back.pixels[i + 1], sticker.pixels[i + 1]) << i;
    }
  }
  // Width and height 0 select the sticker rules, the same ones check_sticker_zip applies to
  // NN.png.
  EXPECT_TRUE(check_sticker_png("01.png", bytes, 0, 0).empty());
}

TEST(StickerPng, TooLargeAPictureLosesColoursNotAlphaUntilItFits) {
  const Picture picture = noise(600, 600, false);
  // Precondition: even the hardest plain compression exceeds the limit, so the result can only fit
  // through colour reduction.
  ASSERT_GT(encode_png(picture, 9).size(), STICKER_MAX_PNG_BYTES);
  const std::string bytes = sticker_png(picture);
  EXPECT_LE(bytes.size(), STICKER_MAX_PNG_BYTES);
  const Picture back = decode_picture(bytes, 4);
  int largest_change = 0;
  for (size_t i = 0; i < back.pixels.size(); ++i) {
    if (i % 4 == 3) {
      // Alpha must come back exactly 255, because the reduction leaves it alone.
      ASSERT_EQ(back.pixels[i], 255);
    }
    largest_change = std::max(largest_change, std::abs(back.pixels[i] - picture.pixels[i]));
  }
  EXPECT_GT(largest_change, 0);
  // At four levels a channel the levels lie 255 / 3 = 85 apart. Rounding to the nearest level
  // moves a value at most 42 (integer halving), plus one for rounding.
  EXPECT_LE(largest_change, 255 / 3 / 2 + 1);  // four levels a channel at the worst

  try {
    // With noisy alpha, no colour reduction can help, since alpha is kept as it is; the message
    // must start with the stated text.
    sticker_png(noise(1000, 1000, true));
    ADD_FAILURE() << "noise in alpha cannot fit";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).find("スタンプの PNG を 1 MB 以下にできません"), 0u) << e.what();
  }
  // An empty Picture has nothing to encode.
  EXPECT_THROW(sticker_png(Picture{}), std::runtime_error);
}

// The word drawn by the program, in every place it may go, keeps the rules
// as the set's own check reads them from the exported PNG.
TEST(StickerPng, StickersWithTheirWordsPassTheCheck) {
  // The fallback list is built first and handed to the main font, which uses it for characters it
  // does not have, such as the emoji in one word.
  const auto fonts = testing::source_dir() / "fonts";
  std::vector<std::unique_ptr<Font>> fallbacks;
  fallbacks.push_back(open_font_file(path_utf8(fonts / "Symbola_hint.ttf"), STICKER_WORD_FONT_SIZE));
  const std::unique_ptr<Font> font = with_fallbacks(
      open_font_file(path_utf8(fonts / "GenEiAntiqueNv6-M.ttf"), STICKER_WORD_FONT_SIZE), std::move(fallbacks));
  // Wide, tall and full-size canvases, each with inset 10 so the disc reaches the rule margin
  // exactly. The words are short Latin, kana with an emoji, and a long line of kana.
  for (const auto& [width, height] : {std::pair{370, 200}, {220, 320}, {370, 320}}) {
    for (const char* word : {"OK", "おやすみ💤", "ありがとうございます"}) {
      const std::string png = sticker_png(add_word(disc(width, height, 10), word, *font));
      const std::vector<StickerFinding> findings = check_sticker_png("01.png", png, 0, 0);
      EXPECT_TRUE(findings.empty()) << width << "x" << height << " " << word << ": " << findings[0].message;
    }
  }
}

void write_set(const std::filesystem::path& folder, int count) {
  // One encoded sticker serves every number; main and tab are drawn at their exact required sizes.
  const std::string sticker = sticker_png(disc(370, 320));
  for (int i = 1; i <= count; ++i) spit(folder / sticker_file_name(i), sticker);
  spit(folder / "main.png", sticker_png(disc(240, 240)));
  spit(folder / "tab.png", sticker_png(disc(96, 74, 4)));
}

TEST(StickerZip, HoldsTheSetsFilesInOrderAndNothingElse) {
  TempDir dir;
  write_set(dir.path(), 16);
  // Two files whose names are neither stickers nor icons, so they must stay out of the ZIP.
  spit(dir.path() / "recipe.json", "{}");
  spit(dir.path() / "sheet_1.png", sticker_png(disc(1536, 1024)));
  const std::filesystem::path zip = write_sticker_zip(dir.path());
  EXPECT_EQ(zip, dir.path() / "stickers.zip");
  const std::vector<ZipEntry> entries = read_zip(slurp(zip));
  // 16 stickers plus main.png and tab.png make 18 entries.
  ASSERT_EQ(entries.size(), 18u);
  for (int i = 1; i <= 16; ++i) {
    EXPECT_EQ(entries[i - 1].name, sticker_file_name(i));
    // Each entry holds the file's bytes unchanged.
    EXPECT_EQ(entries[i - 1].bytes, slurp(dir.path() / sticker_file_name(i)));
  }
  EXPECT_EQ(entries[16].name, "main.png");
  EXPECT_EQ(entries[17].name, "tab.png");
  EXPECT_TRUE(check_sticker_zip(slurp(zip)).empty());
}

TEST(StickerZip, ABrokenSetIsRefusedWithItsFindingsAndTheOldZipKept) {
  TempDir dir;
  write_set(dir.path(), 8);
  // An earlier ZIP whose bytes must survive the refusal.
  spit(dir.path() / "stickers.zip", "the earlier set");
  // 05.png becomes 369 wide, an odd width, and tab.png is removed: two broken rules.
  spit(dir.path() / "05.png", sticker_png(disc(369, 320)));
  std::filesystem::remove(dir.path() / "tab.png");
  try {
    write_sticker_zip(dir.path());
    ADD_FAILURE() << "written";
  } catch (const StickerSetError& e) {
    ASSERT_EQ(e.findings().size(), 2u) << e.what();
    // The missing icon comes first because check_sticker_zip reports missing files before any
    // single PNG's findings.
    EXPECT_EQ(e.findings()[0].message, "tab.png：ありません");
    EXPECT_EQ(e.findings()[1].file, "05.png");
    // what() joins the messages with one line break between them and none at the end.
    EXPECT_EQ(std::string(e.what()), e.findings()[0].message + "\n" + e.findings()[1].message);
  }
  EXPECT_EQ(slurp(dir.path() / "stickers.zip"), "the earlier set");
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  // Exactly ten entries means no temporary ZIP was left behind.
  EXPECT_EQ(files, 9u + 1u);  // eight stickers, main.png, stickers.zip: nothing left behind
}

}  // namespace
}  // namespace mirune
