// Drawing one line of text in black onto a picture: TrueType and OpenType
// fonts through stb_truetype, and a built-in last-resort font that needs no
// file. A font is read-only once open: one may draw from many threads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "imaging/picture.h"

namespace mirune {

class Font {
 public:
  virtual ~Font() = default;
  // The advance length of `text` in pixels (kerning included).
  virtual double advance(const std::string& text) const = 0;
  // Draws `text` with its left end at x and the font's ascender line at `top`,
  // darkening the colour channels (alpha is left alone); what falls outside
  // the picture is clipped.
  virtual void draw(Picture& picture, double x, double top, const std::string& text) const = 0;
  // Which font this is (a file path, or "built-in").
  virtual std::string source() const = 0;
  // How far the ascender line lies above the baseline, in pixels.
  virtual double ascent() const = 0;
  // Whether the font has a glyph of its own for `cp`, not its missing-glyph
  // box.
  virtual bool has_glyph(char32_t cp) const = 0;
};

// The font file at that UTF-8 path (a collection's first face) at `size`
// pixels, or null when it cannot be read or is no TrueType or OpenType font
// (a truncated file included).
std::unique_ptr<Font> open_font_file(const std::string& path, int size);

// The built-in last-resort font: printable ASCII in small letters, anything
// else as an outlined box.
std::unique_ptr<Font> builtin_font();

// The first of `paths` that opens, else the built-in font. Never fails.
std::unique_ptr<Font> first_font(const std::vector<std::string>& paths, int size);

// `main` with fonts for what it has no glyph for (emoji and symbols, beside
// a Japanese font): each character is drawn by the first of main and
// `fallbacks` that has a glyph for it, on main's baseline. A character that
// none has is drawn as main's missing-glyph box, but for the invisible ones
// (variation selectors, joiners, tags), which are left out, as are skin tones
// after a character. Its source() is main's.
std::unique_ptr<Font> with_fallbacks(std::unique_ptr<Font> main, std::vector<std::unique_ptr<Font>> fallbacks);

}  // namespace mirune
