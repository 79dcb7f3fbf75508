/*
 * Draws one line of text in black by darkening pixels, through three Font kinds: a TrueType face
 * held whole in memory and drawn by stb_truetype, a built-in font of stb_easy_font quads and
 * outlined boxes, and a wrapper that cuts text into runs, each drawn by the first font that has
 * its characters. A TrueType face must pass open() before use, since its scale and ascent are set
 * there; open_font_file does this and returns null on failure. The wrapper puts every run on the
 * main font's baseline.
 */
#include "imaging/font.h"

#include <stb/stb_easy_font.h>
#include <stb/stb_truetype.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "common/files.h"
#include "common/text.h"

namespace mirune {
namespace {

// Darkens one pixel's colour toward black by `coverage` (0..255).
void darken(Picture& picture, int x, int y, int coverage) {
  // Pixels outside the picture are skipped, which is how every drawing path here is clipped; zero
  // coverage changes nothing.
  if (x < 0 || y < 0 || x >= picture.width || y >= picture.height || coverage <= 0) return;
  unsigned char* p = picture.at(x, y);
  const int colours = picture.channels >= 3 ? 3 : 1;
  // Each colour channel is scaled by (255 - coverage) / 255, rounded: coverage 255 gives 0, and
  // coverage 128 turns 200 into (200*127 + 127) / 255 = 100. The alpha of 2- and 4-channel
  // pictures is never touched.
  for (int c = 0; c < colours; ++c) p[c] = static_cast<unsigned char>((p[c] * (255 - coverage) + 127) / 255);
}

class TrueTypeFont : public Font {
 public:
  TrueTypeFont(std::string path, std::string data) : path_(std::move(path)), data_(std::move(data)) {}

  // False when the bytes are no TrueType or OpenType font.
  bool open(int size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data_.data());
    // Files under 16 bytes are refused before stb_truetype reads anything.
    if (data_.size() < 16) return false;
    const int offset = stbtt_GetFontOffsetForIndex(bytes, 0);
    // A negative offset means no face was found; the directory check runs before stbtt_InitFont,
    // so stb never parses tables that reach past the data.
    if (offset < 0 || !tables_fit(static_cast<size_t>(offset))) return false;
    if (!stbtt_InitFont(&info_, bytes, offset)) return false;
    // The scale maps the em to `size` pixels, and the ascent is stored in pixels for draw() and
    // for the fallback wrapper's baseline.
    scale_ = stbtt_ScaleForMappingEmToPixels(&info_, static_cast<float>(size));
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&info_, &ascent, &descent, &gap);
    ascent_ = ascent * scale_;
    return scale_ > 0;
  }

  double advance(const std::string& text) const override {
    double pen = 0;
    int previous = 0;
    // Kerning with the previous glyph counts from the second character on, as in draw(), so both
    // move the pen by the same amounts.
    for (char32_t cp : to_u32(text)) {
      const int glyph = stbtt_FindGlyphIndex(&info_, static_cast<int>(cp));
      pen += step(previous, glyph);
      previous = glyph;
    }
    return pen;
  }

  void draw(Picture& picture, double x, double top, const std::string& text) const override {
    // The baseline is rounded to a whole row so the line's glyphs share it; only the horizontal
    // position keeps a fraction.
    const int baseline = static_cast<int>(std::lround(top + ascent_));
    double pen = x;
    int previous = 0;
    for (char32_t cp : to_u32(text)) {
      const int glyph = stbtt_FindGlyphIndex(&info_, static_cast<int>(cp));
      if (previous != 0) pen += kern(previous, glyph);
      draw_glyph(picture, glyph, pen, baseline);
      int advance = 0, bearing = 0;
      stbtt_GetGlyphHMetrics(&info_, glyph, &advance, &bearing);
      pen += advance * scale_;
      previous = glyph;
    }
  }

  std::string source() const override { return path_; }

  double ascent() const override { return ascent_; }

  // Index 0 is the font's missing-glyph box, so only a nonzero index counts as a glyph of the
  // font's own.
  bool has_glyph(char32_t cp) const override { return stbtt_FindGlyphIndex(&info_, static_cast<int>(cp)) != 0; }

 private:
  // Reads `width` bytes at `at` as a big-endian unsigned number; callers make sure they lie within
  // data_.
  uint32_t be(size_t at, int width) const {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(data_[at + i]);
    return value;
  }

  // stb_truetype trusts the table directory and reads past the end of a
  // truncated file (a broken copy would take the whole service down), so
  // the directory of the face at `offset` and every table it names must lie
  // within the bytes.
  bool tables_fit(size_t offset) const {
    const size_t size = data_.size();
    // The directory is a 12-byte header holding the table count at byte 4, followed by one 16-byte
    // record per table.
    if (offset > size || size - offset < 12) return false;
    const size_t count = be(offset + 4, 2);
    // Dividing the space left by 16 avoids overflow in 16 * count: 100 bytes after the header hold
    // at most 6 records.
    if ((size - offset - 12) / 16 < count) return false;
    for (size_t i = 0; i < count; ++i) {
      const size_t record = offset + 12 + 16 * i;
      // Both 32-bit fields are widened to 64 bits so their sum cannot wrap around to a small
      // value.
      const uint64_t start = be(record + 8, 4), length = be(record + 12, 4);
      if (start + length > size) return false;
    }
    return true;
  }

  double kern(int previous, int glyph) const {
    return stbtt_GetGlyphKernAdvance(&info_, previous, glyph) * scale_;
  }

  double step(int previous, int glyph) const {
    int advance = 0, bearing = 0;
    stbtt_GetGlyphHMetrics(&info_, glyph, &advance, &bearing);
    return advance * scale_ + (previous != 0 ? kern(previous, glyph) : 0);
  }

  void draw_glyph(Picture& picture, int glyph, double pen, int baseline) const {
    const double left = std::floor(pen);
    // The pen's fraction is passed as a sub-pixel shift, so spacing stays exact while the bitmap
    // lands on the whole-pixel column `left`.
    const float shift = static_cast<float>(pen - left);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetGlyphBitmapBoxSubpixel(&info_, glyph, scale_, scale_, shift, 0, &x0, &y0, &x1, &y1);
    const int w = x1 - x0, h = y1 - y0;
    // A glyph with no ink, such as a space, has an empty box and draws nothing.
    if (w <= 0 || h <= 0) return;
    std::vector<unsigned char> mask(static_cast<size_t>(w) * h);
    stbtt_MakeGlyphBitmapSubpixel(&info_, mask.data(), w, h, w, scale_, scale_, shift, 0, glyph);
    // x0 and y0 are the box's offsets from the pen and the baseline, y0 being negative above the
    // baseline.
    const int ox = static_cast<int>(left) + x0, oy = baseline + y0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) darken(picture, ox + x, oy + y, mask[static_cast<size_t>(y) * w + x]);
    }
  }

  std::string path_;
  std::string data_;  // stbtt_fontinfo points into it
  stbtt_fontinfo info_{};
  float scale_ = 0;
  double ascent_ = 0;
};

// The last resort: stb_easy_font's small built-in letters for printable
// ASCII, an outlined box for every other character.
class BuiltinFont : public Font {
 public:
  double advance(const std::string& text) const override {
    double pen = 0;
    for (char32_t cp : to_u32(text)) pen += char_advance(cp);
    return pen;
  }

  void draw(Picture& picture, double x, double top, const std::string& text) const override {
    double pen = x;
    for (char32_t cp : to_u32(text)) {
      // Each character's position is rounded from the running pen separately, so rounding errors
      // do not add up along the line.
      const int left = static_cast<int>(std::lround(pen)), y = static_cast<int>(std::lround(top));
      if (is_ascii(cp)) {
        draw_ascii(picture, left, y, static_cast<char>(cp));
      } else {
        // Characters outside printable ASCII get a 6 by 8 outline; char_advance gives them 7
        // pixels, so neighbouring boxes never touch.
        for (int i = 0; i < kBoxWidth; ++i) {
          darken(picture, left + i, y, 255);
          darken(picture, left + i, y + kBoxHeight - 1, 255);
        }
        for (int j = 0; j < kBoxHeight; ++j) {
          darken(picture, left, y + j, 255);
          darken(picture, left + kBoxWidth - 1, y + j, 255);
        }
      }
      pen += char_advance(cp);
    }
  }

  std::string source() const override { return "built-in"; }

  // 7, the box height minus one, is the ascent for letters and boxes alike.
  double ascent() const override { return kBoxHeight - 1; }

  bool has_glyph(char32_t cp) const override { return is_ascii(cp); }

 private:
  static constexpr int kBoxWidth = 6;
  static constexpr int kBoxHeight = 8;

  static bool is_ascii(char32_t cp) { return cp >= 32 && cp < 127; }

  static double char_advance(char32_t cp) {
    if (!is_ascii(cp)) return kBoxWidth + 1;
    char one[2] = {static_cast<char>(cp), 0};
    // A one-character string is measured by stb_easy_font_width, the same width draw() moves the
    // pen by.
    return stb_easy_font_width(one);
  }

  static void draw_ascii(Picture& picture, int x, int y, char c) {
    char one[2] = {c, 0};
    unsigned char color[4] = {0, 0, 0, 255};
    float vertices[16 * 4 * 8];  // one letter is at most a few dozen quads
    const int quads = stb_easy_font_print(0, 0, one, color, vertices, sizeof vertices);
    for (int q = 0; q < quads; ++q) {
      // v[0..1] and v[8..9] are the quad's first and third vertices, read as opposite corners; the
      // pixels between them are filled.
      const float* v = &vertices[q * 16];  // four vertices of x, y, z, colour
      const int qx0 = static_cast<int>(v[0]), qy0 = static_cast<int>(v[1]);
      const int qx1 = static_cast<int>(v[8]), qy1 = static_cast<int>(v[9]);
      for (int py = qy0; py < qy1; ++py) {
        for (int px = qx0; px < qx1; ++px) darken(picture, x + px, y + py, 255);
      }
    }
  }
};

// Code points that show nothing themselves: left out when no font has them,
// rather than drawn as a box beside the character they belong to.
bool is_invisible(char32_t cp) {
  return (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0xFE00 && cp <= 0xFE0F) ||
         cp == 0xFEFF || (cp >= 0xE0000 && cp <= 0xE0FFF);
}

bool is_skin_tone(char32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }

class FontWithFallbacks : public Font {
 public:
  explicit FontWithFallbacks(std::vector<std::unique_ptr<Font>> fonts) : fonts_(std::move(fonts)) {}

  double advance(const std::string& text) const override {
    double pen = 0;
    // Each run is measured by its own font, matching how draw() moves the pen.
    for (const Run& run : runs(text)) pen += fonts_[run.font]->advance(run.text);
    return pen;
  }

  void draw(Picture& picture, double x, double top, const std::string& text) const override {
    // One baseline comes from the main font; each run's top is its own ascent above it. With top
    // 6, main ascent 20 and fallback ascent 18, a fallback run's top lies at 8.
    const double baseline = top + fonts_[0]->ascent();
    double pen = x;
    for (const Run& run : runs(text)) {
      const Font& font = *fonts_[run.font];
      font.draw(picture, pen, baseline - font.ascent(), run.text);
      pen += font.advance(run.text);
    }
  }

  std::string source() const override { return fonts_[0]->source(); }

  double ascent() const override { return fonts_[0]->ascent(); }

  bool has_glyph(char32_t cp) const override {
    for (const auto& font : fonts_) {
      if (font->has_glyph(cp)) return true;
    }
    return false;
  }

 private:
  // A stretch of text drawn by one font.
  struct Run {
    size_t font;
    std::string text;
  };

  std::vector<Run> runs(const std::string& text) const {
    std::vector<Run> out;
    for (char32_t cp : to_u32(text)) {
      // Black ink has no skin colours: a tone after a character would only
      // stand beside it as a swatch.
      if (is_skin_tone(cp) && !out.empty()) continue;
      size_t font = 0;
      while (font < fonts_.size() && !fonts_[font]->has_glyph(cp)) ++font;
      // When no font has the character, an invisible one is dropped and anything else goes to font
      // 0, which draws its missing-glyph box.
      if (font == fonts_.size()) {
        if (is_invisible(cp)) continue;
        font = 0;
      }
      // Consecutive characters of one font share a run, so kerning still applies between them; a
      // change of font starts a new run.
      if (out.empty() || out.back().font != font) out.push_back({font, ""});
      append_utf8(out.back().text, cp);
    }
    return out;
  }

  std::vector<std::unique_ptr<Font>> fonts_;  // main first
};

}  // namespace

// An unreadable file gives null instead of an exception, so first_font can go on to the next path.
std::unique_ptr<Font> open_font_file(const std::string& path, int size) {
  std::string data;
  try {
    data = read_file(utf8_path(path));
  } catch (const std::exception&) {
    return nullptr;
  }
  // The font takes ownership of the bytes, which stb_truetype's info keeps pointing into while the
  // font lives.
  auto font = std::make_unique<TrueTypeFont>(path, std::move(data));
  if (!font->open(size)) return nullptr;
  return font;
}

std::unique_ptr<Font> builtin_font() { return std::make_unique<BuiltinFont>(); }

std::unique_ptr<Font> first_font(const std::vector<std::string>& paths, int size) {
  for (const std::string& path : paths) {
    if (auto font = open_font_file(path, size)) return font;
  }
  return builtin_font();
}

std::unique_ptr<Font> with_fallbacks(std::unique_ptr<Font> main, std::vector<std::unique_ptr<Font>> fallbacks) {
  std::vector<std::unique_ptr<Font>> fonts;
  fonts.push_back(std::move(main));
  for (auto& fallback : fallbacks) {
    // Null fallbacks, as open_font_file returns for unusable files, are left out; main goes in as
    // given, and each method of the wrapper reads fonts_[0].
    if (fallback) fonts.push_back(std::move(fallback));
  }
  return std::make_unique<FontWithFallbacks>(std::move(fonts));
}

}  // namespace mirune
