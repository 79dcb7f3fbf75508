// Lineup sheets: a cast's pictures side by side, each cell 400 wide with the
// picture's top 400 x 533 and the member's name centred in a 44-high band
// below, once in colour and once in grey (to see whether the members still
// stand apart without colour). Stateless and thread-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace mirune {

inline constexpr int LINEUP_CELL_WIDTH = 400;
inline constexpr int LINEUP_PICTURE_HEIGHT = 533;
inline constexpr int LINEUP_LABEL_HEIGHT = 44;
inline constexpr int LINEUP_HEIGHT = LINEUP_PICTURE_HEIGHT + LINEUP_LABEL_HEIGHT;
inline constexpr int LINEUP_LABEL_SIZE = 24;

// An 8-bit image, `channels` bytes a pixel (3: RGB, 1: grey), rows top down.
struct Picture {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<unsigned char> pixels;
};

// A font that measures and draws one line of text in black.
class LabelFont {
 public:
  virtual ~LabelFont() = default;
  // The advance length of `text` in pixels (kerning included).
  virtual double advance(const std::string& text) const = 0;
  // Draws `text` with its left end at x and the font's ascender line at `top`;
  // what falls outside the picture is clipped.
  virtual void draw(Picture& sheet, double x, double top, const std::string& text) const = 0;
  // Which font this is (a file path, or "built-in").
  virtual std::string source() const = 0;
};

// The label font at `size` pixels: the shipped font under SRC, then the
// macOS and Windows system fonts, each tried on every platform; when none
// opens, the built-in font at its own size. Never fails.
std::unique_ptr<LabelFont> _label_font(int size);

// The font file at that path (a collection's first face), or null when it
// does not open as a TrueType or OpenType font.
std::unique_ptr<LabelFont> open_font_file(const std::string& path, int size);

// The built-in last-resort font (ASCII drawn, anything else as boxes).
std::unique_ptr<LabelFont> builtin_font();

// Decodes PNG, JPEG, WebP (and what else stb_image reads) to 8-bit RGB: an
// alpha channel is dropped, not blended; palettes are expanded. Throws
// std::runtime_error with a readable message.
Picture decode_rgb(const std::string& path);

// Resizes to width 400 (height rounded half to even, bicubic) and returns the
// top-left 400 x 533 box, black where the picture is shorter. Throws when
// the height would become 0.
Picture fit_to_cell(const Picture& rgb);

// grey = (R*19595 + G*38470 + B*7471 + 0x8000) >> 16 (ITU-R 601-2 luma).
Picture to_grey(const Picture& rgb);

// PNG bytes of a picture.
std::string encode_png(const Picture& picture);

// Makes the colour sheet at out_color and the grey sheet at out_gray. Throws
// std::runtime_error with the failing step's message; a colour sheet already
// written stays when the grey one fails.
void lineup(const std::vector<std::string>& images, const std::vector<std::string>& names,
            const std::string& out_color, const std::string& out_gray);

}  // namespace mirune
