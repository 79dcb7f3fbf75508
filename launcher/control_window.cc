/*
 * Builds the FLTK control window. The constructor maps the default fonts to a Japanese family and
 * opens the display so text can be measured. It then stacks a title, two lines of text and two
 * buttons from the top, sizing each from the measured font height or label width. The static
 * callbacks get the ControlWindow as user data and forward to the stored open_page or quit
 * function. show places the window using control_x and control_y; destroy hides and deletes it
 * once and leaves window_ null.
 */
#include "launcher/control_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>

#if !defined(_WIN32) && !defined(__APPLE__)
#include <X11/Xlib.h>
#endif

namespace mirune {
namespace {

constexpr int kTitleSize = 16;
constexpr int kTextSize = 14;
constexpr int kButtonHeight = 28;

// Going through floor keeps negative quotients rounding down: −59 / 2 gives −30, where integer
// division would give −29.
int floor_div(int a, int b) { return static_cast<int>(std::floor(static_cast<double>(a) / b)); }

// The width a button needs for its label, with the toolkit's usual inner space.
int button_width(const char* label) {
  fl_font(FL_HELVETICA, kTextSize);
  // Measured with the same font and size the buttons use, rounded up, plus 24 pixels of padding.
  return static_cast<int>(std::ceil(fl_width(label))) + 24;
}

}  // namespace

bool display_available() {
#if defined(_WIN32) || defined(__APPLE__)
  return true;
#else
  // A display counts as available when it can be opened, and the test connection is closed
  // straight away.
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XCloseDisplay(d);
  return true;
#endif
}

void use_japanese_fonts() {
#if !defined(_WIN32) && !defined(__APPLE__)
  // The first character is the style: ' ' plain, 'B' bold.
  Fl::set_font(FL_HELVETICA, " IPAexGothic");
  Fl::set_font(FL_HELVETICA_BOLD, "BIPAexGothic");
#endif
}

int control_x(int screen_width) { return floor_div(screen_width - CONTROL_WIDTH, 2); }
int control_y(int screen_height) { return floor_div(screen_height - CONTROL_HEIGHT, 3); }

ControlWindow::ControlWindow(std::function<void()> open_page, std::function<void()> quit)
    : open_page_(std::move(open_page)), quit_(std::move(quit)) {
  use_japanese_fonts();
  fl_open_display();  // measuring text needs the display

  window_ = new Fl_Double_Window(CONTROL_WIDTH, CONTROL_HEIGHT, "ミルネ");
  // this is the callbacks' user data and is cast back in them, so the ControlWindow must outlive
  // window_, which its destructor ensures by destroying it.
  window_->callback(on_close, this);

  // Stacked from the top, centred across: title, two lines of text, buttons.
  int y = 16;
  fl_font(FL_HELVETICA_BOLD, kTitleSize);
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
  // Centres the two buttons with a 12-pixel gap between them. With open_w 120 and quit_w 60: (360
  // − 204) / 2 + 6 = 84, open spans 84 to 204, quit 216 to 276, leaving 84 pixels on each side.
  int x = (CONTROL_WIDTH - (open_w + 12 + quit_w + 12)) / 2 + 6;
  auto* open = new Fl_Button(x, y, open_w, kButtonHeight, open_label);
  open->labelsize(kTextSize);
  open->callback(on_open, this);
  x += open_w + 12;
  auto* quit_button = new Fl_Button(x, y, quit_w, kButtonHeight, quit_label);
  quit_button->labelsize(kTextSize);
  quit_button->callback(on_quit, this);

  // Ends the window's group so widgets created later are not added to it.
  window_->end();
}

ControlWindow::~ControlWindow() { destroy(); }

void ControlWindow::show() {
  int sx, sy, sw, sh;
  Fl::screen_xywh(sx, sy, sw, sh, 0);
  // The screen's origin is added so the placement also holds when screen 0 does not start at 0,0.
  window_->position(sx + control_x(sw), sy + control_y(sh));
  window_->show();
}

void ControlWindow::destroy() {
  if (!window_) return;
  window_->hide();
  // FLTK deletes the widget later, from its event loop, so destroy may run inside one of this
  // window's own callbacks.
  Fl::delete_widget(window_);
  window_ = nullptr;
}

void ControlWindow::on_close(Fl_Widget*, void* self) {
  // FLTK also calls the window's callback for Escape; only a close request quits.
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  static_cast<ControlWindow*>(self)->quit_();
}

void ControlWindow::on_open(Fl_Widget*, void* self) { static_cast<ControlWindow*>(self)->open_page_(); }

void ControlWindow::on_quit(Fl_Widget*, void* self) { static_cast<ControlWindow*>(self)->quit_(); }

}  // namespace mirune
