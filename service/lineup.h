// Lineup sheets: a cast's pictures side by side, each cell 400 wide with the
// picture's top 400 x 533 and the member's name centred in a 44-high band
// below, once in colour and once in grey (to see whether the members still
// stand apart without colour). Stateless and thread-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "imaging/font.h"
#include "imaging/picture.h"

namespace mirune {

inline constexpr int LINEUP_CELL_WIDTH = 400;
inline constexpr int LINEUP_PICTURE_HEIGHT = 533;
inline constexpr int LINEUP_LABEL_HEIGHT = 44;
inline constexpr int LINEUP_HEIGHT = LINEUP_PICTURE_HEIGHT + LINEUP_LABEL_HEIGHT;
inline constexpr int LINEUP_LABEL_SIZE = 24;

// The label font at `size` pixels: the shipped font under SRC, then the
// macOS and Windows system fonts, each tried on every platform; when none
// opens, the built-in font at its own size. Emoji and symbols it has no glyph
// for come from the shipped symbol font (else the systems' own). Never fails.
std::unique_ptr<Font> label_font(int size);

// The member picture at that UTF-8 path in RGB (see decode_picture; alpha is
// dropped, not blended). Throws std::runtime_error naming the file.
Picture decode_rgb(const std::string& path);

// Resizes to width 400 (height rounded half to even, bicubic) and returns the
// top-left 400 x 533 box, black where the picture is shorter. Throws when
// the height would become 0.
Picture fit_to_cell(const Picture& rgb);

// Makes the colour sheet at out_color and the grey sheet at out_gray (grey by
// convert_channels' luma; both PNG at the fast level). Members are decoded
// and fitted in parallel, a thread per core at most, each decode within the
// service's pixel budget (results/pixel_budget.h), and the two sheets are
// encoded side by side. Throws std::runtime_error with the failing step's
// message; a colour sheet already written stays when the grey one fails.
void lineup(const std::vector<std::string>& images, const std::vector<std::string>& names,
            const std::string& out_color, const std::string& out_gray);

}  // namespace mirune
