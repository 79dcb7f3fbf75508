// The control window: a small FLTK window that shows the program runs, opens
// the page again, and ends the program when closed. Main thread only; the
// window's event loop is the application's main loop.
#pragma once

#include <functional>
#include <memory>

class Fl_Double_Window;
class Fl_Widget;

namespace mirune {

inline constexpr int CONTROL_WIDTH = 360;
inline constexpr int CONTROL_HEIGHT = 150;

// True when a window can be shown here (on Linux: an X display answers).
bool display_available();

// Maps FLTK's default font to a Japanese family on Linux, where the toolkit
// does not fall back per glyph. Harmless to call more than once.
void use_japanese_fonts();

// The window's top-left corner on a screen of the given size: centred across,
// a third of the free height from the top (floored, also when negative).
int control_x(int screen_width);
int control_y(int screen_height);

class ControlWindow {
 public:
  // `open_page` runs for "ブラウザで開く"; `quit` for "終了" and for the
  // title bar's close button (the Escape key does not close the window).
  ControlWindow(std::function<void()> open_page, std::function<void()> quit);
  ~ControlWindow();
  ControlWindow(const ControlWindow&) = delete;
  ControlWindow& operator=(const ControlWindow&) = delete;

  // Places the window on the main screen and shows it.
  void show();

  // Hides and deletes the window; the event loop ends when no window is left.
  void destroy();

  Fl_Double_Window* window() const { return window_; }

 private:
  static void on_close(Fl_Widget*, void* self);
  static void on_open(Fl_Widget*, void* self);
  static void on_quit(Fl_Widget*, void* self);

  std::function<void()> open_page_;
  std::function<void()> quit_;
  Fl_Double_Window* window_ = nullptr;  // owned; null once destroyed
};

}  // namespace mirune
