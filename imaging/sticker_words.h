// A chat sticker's word (おはよう, ありがとう, OK…), drawn by the program itself:
// the drawing tools are asked for no text, since they misspell Japanese. The
// letters are dark with a white outline, so that they read on a light and a
// dark chat alike, and they go where the figure leaves room, never over its
// face. Thread-safe for distinct pictures (a Font draws from any thread).
#pragma once

#include <string>

#include "imaging/font.h"
#include "imaging/picture.h"

namespace mirune {

// The size to open the word's font at: the letters are drawn at this size
// and scaled down to the room, never up, so they stay sharp.
inline constexpr int STICKER_WORD_FONT_SIZE = 96;

// `sticker` (an RGBA figure on a transparent canvas of at most 370 × 320)
// with `word` drawn by `font` (the caller opens the Japanese font with the
// emoji font as its fallback: font.h's with_fallbacks). The word's lines are
// its own line breaks, else one line, else two split near the middle (not
// before a small kana, a long-vowel mark or closing punctuation). Where it
// goes, in this order:
// - below the figure, in the band that 350 × 300 leaves under it (the room
//   above is the same and would crowd the face), when the letters can be at
//   least 34 pixels high there;
// - beside the figure (to its right, level with its feet), likewise;
// - else below a figure made smaller (to no less than 55 % of its height),
//   with letters of about 44 pixels.
// The letters and their outline stay off the figure's visible box
// altogether, so never over its face (the top 45 % of that box). A figure
// larger than 350 × 300 is made smaller to fit first. The result is RGBA,
// at most 370 × 320 with an even width and height, with at least 10 fully
// transparent pixels on every side; the outline is opaque within and has a
// soft edge of one pixel. An empty word (after trimming) or an empty sticker
// gives the sticker as it was.
Picture add_word(const Picture& sticker, const std::string& word, Font& font);

}  // namespace mirune
