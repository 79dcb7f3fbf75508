#include "gui/control_window.h"

#include <windows.h>

#include <cwchar>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/env.h"

namespace mirune {
namespace {

constexpr wchar_t kClassName[] = L"MiruneControlWindow";
constexpr UINT_PTR kLaterTimer = 1;
constexpr int kOpenButton = 101;
constexpr int kQuitButton = 102;
constexpr int kTitleSize = 16;
constexpr int kTextSize = 14;
constexpr int kButtonHeight = 28;
constexpr COLORREF kTextGrey = RGB(0x55, 0x55, 0x55);

std::wstring wide(const std::string& utf8) { return utf8_path(utf8).wstring(); }

// Sizes are laid out at 96 dots per inch and scaled to the screen's.
int scaled(int size) {
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ::ReleaseDC(nullptr, screen);
  return ::MulDiv(size, dpi, 96);
}

bool face_installed(const wchar_t* face) {
  LOGFONTW wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  std::wcsncpy(wanted.lfFaceName, face, LF_FACESIZE - 1);
  bool found = false;
  HDC screen = ::GetDC(nullptr);
  ::EnumFontFamiliesExW(
      screen, &wanted,
      [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM seen) -> int {
        *reinterpret_cast<bool*>(seen) = true;
        return 0;
      },
      reinterpret_cast<LPARAM>(&found), 0);
  ::ReleaseDC(nullptr, screen);
  return found;
}

// A Japanese interface face that Windows ships, where installed; else the
// system's message font, which Windows' font linking carries to a Japanese
// face for these characters.
HFONT message_font(int pixels, bool bold) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  LOGFONTW font = metrics.lfMessageFont;
  for (const wchar_t* face : {L"Yu Gothic UI", L"Meiryo UI", L"MS UI Gothic"}) {
    if (!face_installed(face)) continue;
    std::wcsncpy(font.lfFaceName, face, LF_FACESIZE - 1);
    font.lfCharSet = DEFAULT_CHARSET;
    break;
  }
  font.lfHeight = -scaled(pixels);
  font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  return ::CreateFontIndirectW(&font);
}

int text_width(HWND window, HFONT font, const std::wstring& text) {
  HDC dc = ::GetDC(window);
  HGDIOBJ old = ::SelectObject(dc, font);
  SIZE size{};
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  ::SelectObject(dc, old);
  ::ReleaseDC(window, dc);
  return size.cx;
}

}  // namespace

struct ControlWindow::Toolkit {
  std::function<void()> open_page;
  std::function<void()> quit;
  std::function<void()> later;
  HWND window = nullptr;  // null once destroyed
  HWND text = nullptr;    // the grey lines
  HFONT title_font = nullptr;
  HFONT text_font = nullptr;

  ~Toolkit() {
    if (title_font) ::DeleteObject(title_font);
    if (text_font) ::DeleteObject(text_font);
  }

  HWND child(const wchar_t* kind, const std::string& label, DWORD style, int x, int y, int w, int h, int id,
             HFONT font) {
    HWND made = ::CreateWindowExW(0, kind, wide(label).c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w, h, window,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr),
                                  nullptr);
    ::SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    return made;
  }

  // Stacked from the top, centred across: title, two lines of text, buttons.
  void lay_out() {
    const int width = scaled(CONTROL_WIDTH);
    int y = scaled(16);
    const int title_h = scaled(kTitleSize + 8);
    child(L"STATIC", "ミルネ 動作中", SS_CENTER, 0, y, width, title_h, 0, title_font);
    y += title_h + scaled(2);
    const int text_h = 2 * scaled(kTextSize + 5);
    text = child(L"STATIC", "画面はブラウザで開いています。\n使い終わったら［終了］を押してください。", SS_CENTER, 0, y,
                 width, text_h, 0, text_font);
    y += text_h + scaled(10);
    const std::string open_label = "ブラウザで開く";
    const std::string quit_label = "終了";
    const int open_w = text_width(window, text_font, wide(open_label)) + scaled(24);
    const int quit_w = text_width(window, text_font, wide(quit_label)) + scaled(24);
    int x = (width - (open_w + scaled(12) + quit_w + scaled(12))) / 2 + scaled(6);
    child(L"BUTTON", open_label, BS_PUSHBUTTON | WS_TABSTOP, x, y, open_w, scaled(kButtonHeight), kOpenButton,
          text_font);
    x += open_w + scaled(12);
    child(L"BUTTON", quit_label, BS_DEFPUSHBUTTON | WS_TABSTOP, x, y, quit_w, scaled(kButtonHeight), kQuitButton,
          text_font);
  }

  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Toolkit*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return ::DefWindowProcW(hwnd, message, wparam, lparam);
    switch (message) {
      case WM_COMMAND:
        if (LOWORD(wparam) == kOpenButton) self->open_page();
        if (LOWORD(wparam) == kQuitButton) self->quit();
        return 0;
      case WM_CLOSE:  // the title bar's close button, Alt+F4
        self->quit();
        return 0;
      case WM_TIMER:
        if (wparam == kLaterTimer) {
          ::KillTimer(hwnd, kLaterTimer);
          const std::function<void()> fn = std::move(self->later);
          if (fn) fn();
        }
        return 0;
      case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wparam);
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, reinterpret_cast<HWND>(lparam) == self->text ? kTextGrey : RGB(0, 0, 0));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
      }
      case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
      default:
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
  }
};

ControlWindow::ControlWindow(std::function<void()> open_page, std::function<void()> quit)
    : toolkit_(std::make_unique<Toolkit>()) {
  Toolkit& t = *toolkit_;
  t.open_page = std::move(open_page);
  t.quit = std::move(quit);
  WNDCLASSEXW kind{};
  kind.cbSize = sizeof kind;
  kind.lpfnWndProc = Toolkit::procedure;
  kind.hInstance = ::GetModuleHandleW(nullptr);
  kind.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  kind.hIcon = ::LoadIconW(kind.hInstance, MAKEINTRESOURCEW(1));
  kind.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
  kind.lpszClassName = kClassName;
  ::RegisterClassExW(&kind);  // fails harmlessly when already registered

  // The client area is the laid-out size; the frame comes around it.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT frame{0, 0, scaled(CONTROL_WIDTH), scaled(CONTROL_HEIGHT)};
  ::AdjustWindowRectEx(&frame, style, FALSE, 0);
  t.window = ::CreateWindowExW(0, kClassName, wide("ミルネ").c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                               frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, kind.hInstance,
                               nullptr);
  if (!t.window) throw std::runtime_error("操作用のウィンドウを作れませんでした");
  ::SetWindowLongPtrW(t.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&t));
  t.title_font = message_font(kTitleSize, true);
  t.text_font = message_font(kTextSize, false);
  t.lay_out();
}

ControlWindow::~ControlWindow() { destroy(); }

void ControlWindow::show() {
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT frame{};
  ::GetWindowRect(toolkit_->window, &frame);
  const int outer_w = frame.right - frame.left;
  const int outer_h = frame.bottom - frame.top;
  // control_x/control_y place the unscaled size; the same rule for the outer one.
  const int x = work.left + (work.right - work.left - outer_w) / 2;
  const int y = work.top + (work.bottom - work.top - outer_h) / 3;
  ::SetWindowPos(toolkit_->window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ::ShowWindow(toolkit_->window, SW_SHOWNORMAL);
  ::UpdateWindow(toolkit_->window);
  ::SetForegroundWindow(toolkit_->window);
}

void ControlWindow::call_later(double seconds, std::function<void()> fn) {
  if (!toolkit_->window) return;
  toolkit_->later = std::move(fn);
  ::SetTimer(toolkit_->window, kLaterTimer, static_cast<UINT>(seconds * 1000), nullptr);
}

void ControlWindow::run() {
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (toolkit_->window && ::IsDialogMessageW(toolkit_->window, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

void ControlWindow::destroy() {
  Toolkit& t = *toolkit_;
  t.later = nullptr;
  if (!t.window) return;
  HWND window = t.window;
  t.window = nullptr;
  ::KillTimer(window, kLaterTimer);
  ::DestroyWindow(window);  // WM_DESTROY ends run()'s loop
}

}  // namespace mirune
