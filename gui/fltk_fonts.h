// FLTK on X11 draws through Xft without per-glyph fallback: its default font
// mapped to a Japanese family keeps titles and labels readable. Only the FLTK
// halves use this; elsewhere the system fonts fall back by themselves.
#pragma once

namespace mirune {

// Harmless to call more than once.
void use_japanese_fonts();

}  // namespace mirune
