#include "gui/toolkit.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <stdexcept>

#include "gui/fltk_fonts.h"

#if !defined(__APPLE__)
#include <X11/Xlib.h>
#endif

namespace mirune {

bool display_available() {
#if defined(__APPLE__)
  return true;
#else
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XCloseDisplay(d);
  return true;
#endif
}

// A window object that is never shown opens no connection to the window system.
void toolkit_ready() {
  if (Fl::api_version() <= 0) throw std::runtime_error("FLTK が使えない");
  Fl_Window probe(1, 1);
}

void use_japanese_fonts() {
#if !defined(__APPLE__)
  // The first character is the style: ' ' plain, 'B' bold.
  Fl::set_font(FL_HELVETICA, " IPAexGothic");
  Fl::set_font(FL_HELVETICA_BOLD, "BIPAexGothic");
#endif
}

}  // namespace mirune
