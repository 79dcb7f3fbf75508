/*
 * Builds the control window with FLTK. The constructor lays out a title, two lines of text and two
 * buttons in a fixed-size window, and the widgets' callbacks reach the functions kept in Toolkit.
 * show() places the window on screen 0 by control_x and control_y. call_later keeps at most one
 * FLTK timeout, and destroy() removes that timeout before hiding and deleting the window.
 */
#include "gui/control_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>

#include <cmath>
#include <utility>

#include "gui/fltk_fonts.h"

namespace mirune {
namespace {

constexpr int kTitleSize = 16;
constexpr int kTextSize = 14;
constexpr int kButtonHeight = 28;

// The width a button needs for its label, with the toolkit's usual inner space.
int button_width(const char* label) {
  fl_font(FL_HELVETICA, kTextSize);
  return static_cast<int>(std::ceil(fl_width(label))) + 24;
}

}  // namespace

struct ControlWindow::Toolkit {
  std::function<void()> open_page;
  std::function<void()> quit;
  std::function<void()> later;
  Fl_Double_Window* window = nullptr;  // owned; null once destroyed

  static void on_close(Fl_Widget*, void* self) {
    // FLTK also calls the window's callback for Escape; only a close request quits.
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    static_cast<Toolkit*>(self)->quit();
  }
  static void on_open(Fl_Widget*, void* self) { static_cast<Toolkit*>(self)->open_page(); }
  static void on_quit(Fl_Widget*, void* self) { static_cast<Toolkit*>(self)->quit(); }
  static void on_timer(void* self) {
    // The function is moved out before it runs, so `later` is already empty and a call_later made
    // inside fn sets a new call that is not overwritten afterwards.
    const std::function<void()> fn = std::move(static_cast<Toolkit*>(self)->later);
    if (fn) fn();
  }
};

ControlWindow::ControlWindow(std::function<void()> open_page, std::function<void()> quit)
    : toolkit_(std::make_unique<Toolkit>()) {
  Toolkit& t = *toolkit_;
  t.open_page = std::move(open_page);
  t.quit = std::move(quit);
  use_japanese_fonts();
  fl_open_display();  // measuring text needs the display

  t.window = new Fl_Double_Window(CONTROL_WIDTH, CONTROL_HEIGHT, "ミルネ");
  // &t stays valid for the window's life because the Toolkit is heap-owned by toolkit_ and
  // destroy() deletes the window first.
  t.window->callback(Toolkit::on_close, &t);
  // Stacked from the top, centred across: title, two lines of text, buttons.
  int y = 16;
  fl_font(FL_HELVETICA_BOLD, kTitleSize);
  // The heights come from measured font metrics, so they follow the fonts that use_japanese_fonts
  // selected.
  const int title_h = fl_height() + 2;
  auto* title = new Fl_Box(0, y, CONTROL_WIDTH, title_h, "ミルネ 動作中");
  title->labelfont(FL_HELVETICA_BOLD);
  title->labelsize(kTitleSize);
  y += title_h + 2;

  fl_font(FL_HELVETICA, kTextSize);
  const int text_h = 2 * fl_height() + 2;
  auto* text = new Fl_Box(0, y, CONTROL_WIDTH, text_h,
                          "画面はブラウザで開いています。\n使い終わったら［終了］を押してください。");
  text->labelfont(FL_HELVETICA);
  text->labelsize(kTextSize);
  text->labelcolor(fl_rgb_color(0x55, 0x55, 0x55));
  y += text_h + 10;

  const char* open_label = "ブラウザで開く";
  const char* quit_label = "終了";
  const int open_w = button_width(open_label);
  const int quit_w = button_width(quit_label);
  // Centres the two buttons plus two 12-pixel gaps, then moves right by half a gap: with widths
  // 120 and 60, x = (360 − 204) / 2 + 6 = 84, the quit button starts at 216 and ends at 276,
  // leaving 84 on each side.
  int x = (CONTROL_WIDTH - (open_w + 12 + quit_w + 12)) / 2 + 6;
  auto* open = new Fl_Button(x, y, open_w, kButtonHeight, open_label);
  open->labelsize(kTextSize);
  open->callback(Toolkit::on_open, &t);
  x += open_w + 12;
  auto* quit_button = new Fl_Button(x, y, quit_w, kButtonHeight, quit_label);
  quit_button->labelsize(kTextSize);
  quit_button->callback(Toolkit::on_quit, &t);

  // Closes the window's group, so widgets created later are not added to this window.
  t.window->end();
}

ControlWindow::~ControlWindow() { destroy(); }

void ControlWindow::show() {
  int sx, sy, sw, sh;
  // Screen 0 is the main screen.
  Fl::screen_xywh(sx, sy, sw, sh, 0);
  toolkit_->window->position(sx + control_x(sw), sy + control_y(sh));
  toolkit_->window->show();
}

void ControlWindow::call_later(double seconds, std::function<void()> fn) {
  // Dropping any pending timeout first keeps at most one call waiting, as call_later promises.
  Fl::remove_timeout(Toolkit::on_timer, toolkit_.get());
  toolkit_->later = std::move(fn);
  Fl::add_timeout(seconds, Toolkit::on_timer, toolkit_.get());
}

// FLTK's loop ends by itself when no window is shown any more.
void ControlWindow::run() { Fl::run(); }

void ControlWindow::destroy() {
  Toolkit& t = *toolkit_;
  // The pending call is cleared before the window check, so a second destroy() also leaves nothing
  // pending.
  Fl::remove_timeout(Toolkit::on_timer, &t);
  t.later = nullptr;
  if (!t.window) return;
  t.window->hide();
  // delete_widget defers the deletion to the event loop, so destroy() may run from within one of
  // the window's own callbacks.
  Fl::delete_widget(t.window);
  t.window = nullptr;
}

}  // namespace mirune
