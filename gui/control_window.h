// The control window: a small window that shows the program runs, opens the
// page again, and ends the program when closed. FLTK draws it on Linux and
// macOS, the Win32 API on Windows. Main thread only; the window's event loop
// is the application's main loop.
#pragma once

#include <functional>
#include <memory>

namespace mirune {

inline constexpr int CONTROL_WIDTH = 360;
inline constexpr int CONTROL_HEIGHT = 150;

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

  // Runs `fn` once on the main thread `seconds` from now, unless the window
  // is destroyed first. One pending call at a time: a later one replaces it.
  void call_later(double seconds, std::function<void()> fn);

  // The event loop: returns once the window has been destroyed.
  void run();

  // Hides and deletes the window (and a pending call_later); harmless twice.
  void destroy();

  struct Toolkit;  // the toolkit's widgets and handlers, in the platform's half

 private:
  std::unique_ptr<Toolkit> toolkit_;
};

}  // namespace mirune
