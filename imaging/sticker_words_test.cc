#include "imaging/sticker_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "common/files.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

// The bundled fonts as the service opens them: the Japanese font with the
// emoji font behind it.
std::unique_ptr<Font> word_font() {
  const auto fonts = testing::source_dir() / "fonts";
  auto main = open_font_file(path_utf8(fonts / "GenEiAntiqueNv6-M.ttf"), STICKER_WORD_FONT_SIZE);
  std::vector<std::unique_ptr<Font>> fallbacks;
  fallbacks.push_back(open_font_file(path_utf8(fonts / "Symbola_hint.ttf"), STICKER_WORD_FONT_SIZE));
  EXPECT_TRUE(main && fallbacks[0]);
  return with_fallbacks(std::move(main), std::move(fallbacks));
}

struct Rgb {
  unsigned char r, g, b;
};
// Warm hues only: any blend of two of them is still far from grey.
constexpr Rgb SKIN{250, 200, 160}, HAIR{200, 60, 120}, CLOTHES{240, 110, 40};

// A figure as a fitted sticker holds one, in saturated colours (the
// letters are grey to white, so each pixel tells which it is): a head with
// hair over a body with arms, `width` × `height`, centred on a canvas with
// a margin; standing, or lying on its side.
enum class Pose { kStanding, kLying };
Picture figure(int width, int height, Pose pose = Pose::kStanding) {
  const int canvas_w = std::max(width + 20 + width % 2, 40), canvas_h = std::max(height + 20 + height % 2, 40);
  // The hidden colour of the transparent pixels is the key's green, as a
  // keyed picture may leave it: it must not bleed into a resized edge.
  Picture p = blank_picture(canvas_w, canvas_h, 4, 0);
  for (size_t i = 1; i < p.pixels.size(); i += 4) p.pixels[i] = 255;
  const double left = (canvas_w - width) / 2.0, top = (canvas_h - height) / 2.0;
  const bool lying = pose == Pose::kLying;
  // In the figure's own frame: u along its height (head at 0), v across.
  const double length = lying ? width : height, breadth = lying ? height : width;
  for (int y = 0; y < canvas_h; ++y) {
    for (int x = 0; x < canvas_w; ++x) {
      const double px = x + 0.5 - left, py = y + 0.5 - top;
      const double u = lying ? px : py, v = (lying ? py : px) - breadth / 2;
      const double head_r = std::min(breadth / 2, length * 0.22);
      const double head = head_r - std::hypot(u - head_r, v);
      const double hair = head_r - std::hypot(u - head_r * 0.8, v) > 0 && u < head_r * 0.7 ? 1 : 0;
      const double body_half = breadth * (0.2 + 0.3 * std::clamp((u - head_r * 1.6) / length, 0.0, 1.0));
      const double body = std::min({u - head_r * 1.6, length - u, body_half - std::fabs(v)});
      const double arms = std::min({u - head_r * 2.0, head_r * 2.6 - u, breadth / 2 - std::fabs(v)});
      const double inside = std::max({head, body, arms});
      const double alpha = std::clamp(inside + 0.5, 0.0, 1.0);
      if (alpha <= 0) continue;
      const Rgb colour = head > 0 || (head > -1 && body <= 0) ? (hair ? HAIR : SKIN) : CLOTHES;
      unsigned char* q = p.at(x, y);
      q[0] = colour.r, q[1] = colour.g, q[2] = colour.b, q[3] = static_cast<unsigned char>(std::lround(alpha * 255));
    }
  }
  return p;
}

struct Box {
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;  // inclusive
  void add(int x, int y) {
    left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
  }
  bool empty() const { return right < 0; }
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

bool is_letter(const unsigned char* p) {
  return p[3] > 0 && std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) < 25;
}

struct Found {
  Box figure, letters;
};

Found find(const Picture& sticker) {
  Found found;
  for (int y = 0; y < sticker.height; ++y) {
    for (int x = 0; x < sticker.width; ++x) {
      const unsigned char* p = sticker.at(x, y);
      if (p[3] == 0) continue;
      (is_letter(p) ? found.letters : found.figure).add(x, y);
    }
  }
  return found;
}

// The sticker rules that a word could break: size and even sides, the
// margin, no half-transparent pixel away from the opaque ones, and no
// letter over the face (the top 45 % of the figure); and no green fringe
// (neither the figure's warm colours nor the grey letters are green).
void expect_rules_hold(const Picture& sticker, const std::string& what) {
  ASSERT_EQ(sticker.channels, 4) << what;
  EXPECT_LE(sticker.width, 370) << what;
  EXPECT_LE(sticker.height, 320) << what;
  EXPECT_EQ(sticker.width % 2, 0) << what;
  EXPECT_EQ(sticker.height % 2, 0) << what;
  int stray = 0;
  for (int y = 0; y < sticker.height; ++y) {
    for (int x = 0; x < sticker.width; ++x) {
      const int alpha = sticker.at(x, y)[3];
      if (alpha == 0) continue;
      const unsigned char* p = sticker.at(x, y);
      ASSERT_FALSE(p[1] > p[0] + 8 && p[1] > p[2] + 8) << what << ": green at " << x << "," << y;
      ASSERT_TRUE(x >= 10 && y >= 10 && x < sticker.width - 10 && y < sticker.height - 10)
          << what << " " << x << "," << y;
      if (alpha == 255) continue;
      bool near_opaque = false;
      for (int dy = -2; dy <= 2 && !near_opaque; ++dy) {
        for (int dx = -2; dx <= 2 && !near_opaque; ++dx) {
          const int nx = x + dx, ny = y + dy;
          near_opaque = nx >= 0 && ny >= 0 && nx < sticker.width && ny < sticker.height && sticker.at(nx, ny)[3] == 255;
        }
      }
      stray += !near_opaque;
    }
  }
  EXPECT_EQ(stray, 0) << what;
  const Found found = find(sticker);
  ASSERT_FALSE(found.letters.empty()) << what;
  EXPECT_GE(found.letters.height(), 30) << what << ": letters too small to read";
  if (found.figure.empty()) return;
  const int face_bottom = found.figure.top + static_cast<int>(found.figure.height() * 0.45);
  for (int y = found.figure.top; y < face_bottom; ++y) {
    for (int x = found.figure.left; x <= found.figure.right; ++x) {
      ASSERT_FALSE(is_letter(sticker.at(x, y))) << what << ": a letter over the face at " << x << "," << y;
    }
  }
}

TEST(StickerWords, TheWordGoesWhereTheFigureLeavesRoom) {
  const std::unique_ptr<Font> font = word_font();
  struct Case {
    const char* what;
    int width, height;
    Pose pose;
    const char* word;
  };
  const Case cases[] = {
      {"a lying figure leaves a band below", 350, 160, Pose::kLying, "おやすみ"},
      {"a slim figure leaves a side", 170, 300, Pose::kStanding, "OK"},
      {"a full figure gives way", 330, 300, Pose::kStanding, "ありがとう"},
  };
  for (const Case& c : cases) {
    const Picture sticker = figure(c.width, c.height, c.pose);
    const Found before = find(sticker);
    const Picture out = add_word(sticker, c.word, *font);
    expect_rules_hold(out, c.what);
    const Found after = find(out);
    const std::string what = c.what;
    if (what.find("band") != std::string::npos) {
      EXPECT_EQ(after.figure.height(), before.figure.height()) << what;
      EXPECT_GT(after.letters.top, after.figure.bottom) << what;
    } else if (what.find("side") != std::string::npos) {
      EXPECT_EQ(after.figure.height(), before.figure.height()) << what;
      EXPECT_GT(after.letters.left, after.figure.right) << what;
      EXPECT_GT(after.letters.top, after.figure.top + after.figure.height() / 2) << what << ": beside the feet";
    } else {
      EXPECT_LT(after.figure.height(), before.figure.height()) << what;
      EXPECT_GE(after.figure.height(), before.figure.height() * 0.55) << what;
      EXPECT_GT(after.letters.top, after.figure.bottom) << what;
    }
  }
}

TEST(StickerWords, LongWordsAndEmojiStillKeepTheRules) {
  const std::unique_ptr<Font> font = word_font();
  const Picture full = figure(330, 300);
  const Picture long_word = add_word(full, "おつかれさまでした！また明日もよろしくね", *font);
  expect_rules_hold(long_word, "a long word");
  const Picture two_lines = add_word(full, "いってきます\nまたね", *font);
  expect_rules_hold(two_lines, "its own line break");
  EXPECT_GT(find(two_lines).letters.height(), find(add_word(full, "いってきます", *font)).letters.height() * 1.6);

  // The emoji font draws what the Japanese one has no glyph for: the
  // letters grow by its width, not by a missing-glyph box.
  ASSERT_TRUE(font->has_glyph(U'💤'));
  const Picture wide = figure(350, 160, Pose::kLying);
  const Found plain = find(add_word(wide, "おやすみ", *font));
  const Found emoji = find(add_word(wide, "おやすみ💤", *font));
  expect_rules_hold(add_word(wide, "おやすみ💤", *font), "an emoji");
  EXPECT_GT(emoji.letters.width(), plain.letters.width() * 1.15);
}

// Whatever the figure's size — tiny, fitted either way, or larger than a
// sticker — and however long the word, the rules hold.
TEST(StickerWords, EveryFigureSizeKeepsTheRules) {
  const std::unique_ptr<Font> font = word_font();
  const int sizes[][2] = {{8, 8}, {120, 90}, {350, 120}, {240, 300}, {300, 300}, {350, 300}, {500, 420}, {60, 300}};
  for (const auto& [width, height] : sizes) {
    for (const char* word : {"OK", "ありがとう！", "よろしくお願いします", "ごめんね🙏"}) {
      for (Pose pose : {Pose::kStanding, Pose::kLying}) {
        expect_rules_hold(add_word(figure(width, height, pose), word, *font),
                          std::to_string(width) + "x" + std::to_string(height) + " " + word);
      }
    }
  }
}

TEST(StickerWords, NoWordNoChange) {
  const std::unique_ptr<Font> font = word_font();
  const Picture sticker = figure(200, 300);
  for (const char* word : {"", "   ", "\u3000"}) {
    const Picture out = add_word(sticker, word, *font);
    EXPECT_EQ(out.pixels, sticker.pixels) << word;
  }
  EXPECT_EQ(add_word(Picture{}, "OK", *font).width, 0);
}

}  // namespace
}  // namespace mirune
