// The rules a chat sticker set must keep to be accepted by the creators'
// markets, checked on the bytes that would be submitted: the ZIP and every
// PNG in it. Each broken rule is one finding in Japanese that names the file
// and the rule, so that the user knows which sticker to draw again and why.
// Thread-safe: no shared state.
//
// The rules, as checked here:
// - The ZIP holds 01.png … NN.png with NN one of 8, 16, 24, 32, 40 (two
//   digits, none missing), main.png and tab.png, and nothing else (no
//   folder, no other name, no name twice). The ZIP is at most 20 MB
//   (STICKER_MAX_ZIP_BYTES) and can be read (stored or deflated entries).
// - Every PNG: a PNG whose header says 8 bits a channel, colour type RGB or
//   RGBA (not grey, not a palette, not 16-bit), at most 1 MB
//   (STICKER_MAX_PNG_BYTES), and it decodes.
// - A sticker is at most 370 × 320 with an even width and height; main.png
//   is exactly 240 × 240, tab.png exactly 96 × 74.
// - Something is visible (some pixel's alpha is above 0).
// - The background is transparent: every pixel of the outermost row and
//   column has alpha 0. A sticker also keeps STICKER_RULE_MARGIN (10) fully
//   transparent pixels on every side; main and tab only their outermost
//   ring (they are shown as icons, where the markets ask for no margin).
//   A picture whose outer ring is not transparent is reported for that
//   alone, not for its margin too.
// - No half-transparent background or halo. A half-transparent pixel
//   (0 < alpha < 255) belongs to the figure's soft edge when an opaque
//   pixel lies within STICKER_SOFT_EDGE_REACH (2) pixels of it (chessboard
//   steps); those farther away are counted. More than a few of them
//   (STICKER_HALO_TOLERANCE_FLOOR, or 1 % of the visible pixels where that
//   is more: the stray tips of fine hair are accepted) is a finding: a haze
//   (faint alpha left in the background) when most of them lie farther
//   than STICKER_HALO_RING_REACH (6) pixels from every opaque pixel, else a
//   halo (a half-transparent ring around the figure).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace mirune {

inline constexpr int STICKER_RULE_MAX_WIDTH = 370, STICKER_RULE_MAX_HEIGHT = 320;
inline constexpr int STICKER_RULE_MARGIN = 10;
inline constexpr int STICKER_MAIN_WIDTH = 240, STICKER_MAIN_HEIGHT = 240;
inline constexpr int STICKER_TAB_WIDTH = 96, STICKER_TAB_HEIGHT = 74;
// Megabytes as the markets count them, the smaller reading (10^6 bytes), so
// that a market that means 2^20 accepts the set too.
inline constexpr size_t STICKER_MAX_PNG_BYTES = 1'000'000;
inline constexpr size_t STICKER_MAX_ZIP_BYTES = 20'000'000;
// The numbers of stickers a set may hold.
inline constexpr int STICKER_SET_SIZES[] = {8, 16, 24, 32, 40};

inline constexpr int STICKER_SOFT_EDGE_REACH = 2;
inline constexpr int STICKER_HALO_RING_REACH = 6;
inline constexpr size_t STICKER_HALO_TOLERANCE_FLOOR = 16;

struct StickerFinding {
  std::string file;     // the file in the ZIP it is about ("" for the ZIP itself)
  std::string message;  // Japanese; a file's begins with its name: 「05.png：…」
};

// Every rule above, checked on the ZIP's bytes. Empty when all hold.
std::vector<StickerFinding> check_sticker_zip(const std::string& zip_bytes);

// The rules of one PNG: a sticker's when width and height are 0, else those
// of a picture of exactly width × height (main.png, tab.png). Empty when
// all hold.
std::vector<StickerFinding> check_sticker_png(const std::string& name, const std::string& png_bytes, int width,
                                              int height);

// The number of a sticker's file name "NN.png" (01 to 99), else 0; and the
// name of sticker `number` (1 → "01.png").
int sticker_file_number(const std::string& name);
std::string sticker_file_name(int number);

// Sizes as findings show them: "1.2 MB", "850 KB", "120 バイト".
std::string shown_size(size_t bytes);

}  // namespace mirune
