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
constexpr int kIconId = 1;  // the program's icon group (packaging/windows/program.rc.in)
constexpr int kTitleSize = 16;
constexpr int kTextSize = 14;
constexpr int kButtonHeight = 28;
constexpr COLORREF kTextGrey = RGB(0x55, 0x55, 0x55);
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

std::wstring wide(const std::string& utf8) { return utf8_path(utf8).wstring(); }

// The per-monitor DPI calls of Windows 10 (1607 on), looked up at run time so
// that the program still starts where user32 lacks them.
struct DpiCalls {
  UINT(WINAPI* for_window)(HWND) = nullptr;
  UINT(WINAPI* for_system)() = nullptr;
  BOOL(WINAPI* adjust_frame)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;
};

template <typename Function>
void look_up(HMODULE module, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

const DpiCalls& dpi_calls() {
  static const DpiCalls calls = [] {
    DpiCalls found;
    if (HMODULE user32 = ::GetModuleHandleW(L"user32.dll")) {
      look_up(user32, "GetDpiForWindow", found.for_window);
      look_up(user32, "GetDpiForSystem", found.for_system);
      look_up(user32, "AdjustWindowRectExForDpi", found.adjust_frame);
    }
    return found;
  }();
  return calls;
}

// The DPI of the primary screen, which new windows start on.
int system_dpi() {
  if (dpi_calls().for_system) return static_cast<int>(dpi_calls().for_system());
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

// The DPI of the monitor the window is on (per-monitor awareness, the manifest's).
int window_dpi(HWND window) {
  const UINT dpi = dpi_calls().for_window ? dpi_calls().for_window(window) : 0;
  return dpi ? static_cast<int>(dpi) : system_dpi();
}

// Sizes are laid out at 96 dots per inch and scaled to the window's.
int scaled(int size, int dpi) { return ::MulDiv(size, dpi, 96); }

// The window's outer size for the laid-out client area at `dpi`.
SIZE frame_size(int dpi) {
  RECT frame{0, 0, scaled(CONTROL_WIDTH, dpi), scaled(CONTROL_HEIGHT, dpi)};
  if (dpi_calls().adjust_frame) {
    dpi_calls().adjust_frame(&frame, kStyle, FALSE, 0, static_cast<UINT>(dpi));
  } else {
    ::AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
  }
  return {frame.right - frame.left, frame.bottom - frame.top};
}

// The program's icon at one size (Windows picks the nearest image of the group).
HICON program_icon(int pixels, UINT flags = 0) {
  return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconId), IMAGE_ICON, pixels,
                                         pixels, flags));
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
HFONT message_font(int pixels, bool bold, int dpi) {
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
  font.lfHeight = -scaled(pixels, dpi);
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
  int dpi = 96;           // the window's, which every size below follows
  HWND title = nullptr;
  HWND text = nullptr;  // the grey lines
  HWND open_button = nullptr;
  HWND quit_button = nullptr;
  HFONT title_font = nullptr;
  HFONT text_font = nullptr;
  HICON small_icon = nullptr;  // the title bar's and the taskbar's, at the window's DPI
  HICON big_icon = nullptr;

  ~Toolkit() {
    if (title_font) ::DeleteObject(title_font);
    if (text_font) ::DeleteObject(text_font);
    if (small_icon) ::DestroyIcon(small_icon);
    if (big_icon) ::DestroyIcon(big_icon);
  }

  int scaled(int size) const { return mirune::scaled(size, dpi); }

  HWND child(const wchar_t* kind, const std::string& label, DWORD style, int id) {
    return ::CreateWindowExW(0, kind, wide(label).c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
  }

  void make_children() {
    title = child(L"STATIC", "ミルネ 動作中", SS_CENTER, 0);
    text = child(L"STATIC", "画面はブラウザで開いています。\n使い終わったら［終了］を押してください。", SS_CENTER, 0);
    open_button = child(L"BUTTON", "ブラウザで開く", BS_PUSHBUTTON | WS_TABSTOP, kOpenButton);
    quit_button = child(L"BUTTON", "終了", BS_DEFPUSHBUTTON | WS_TABSTOP, kQuitButton);
  }

  // Fonts, icons and places for `new_dpi`: at the start and whenever the
  // window moves to a monitor of another scale.
  void fit_to(int new_dpi) {
    dpi = new_dpi;
    HFONT old_title = std::exchange(title_font, message_font(kTitleSize, true, dpi));
    HFONT old_text = std::exchange(text_font, message_font(kTextSize, false, dpi));
    for (HWND control : {title, text, open_button, quit_button}) {
      ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(control == title ? title_font : text_font), FALSE);
    }
    if (old_title) ::DeleteObject(old_title);
    if (old_text) ::DeleteObject(old_text);
    set_icon(ICON_SMALL, small_icon, scaled(16));
    set_icon(ICON_BIG, big_icon, scaled(32));
    lay_out();
    ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }

  void set_icon(WPARAM which, HICON& held, int pixels) {
    HICON icon = program_icon(pixels);
    if (!icon) return;
    ::SendMessageW(window, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
    if (held) ::DestroyIcon(held);
    held = icon;
  }

  // Stacked from the top, centred across: title, two lines of text, buttons.
  void lay_out() {
    const int width = scaled(CONTROL_WIDTH);
    int y = scaled(16);
    const int title_h = scaled(kTitleSize + 8);
    ::MoveWindow(title, 0, y, width, title_h, FALSE);
    y += title_h + scaled(2);
    const int text_h = 2 * scaled(kTextSize + 5);
    ::MoveWindow(text, 0, y, width, text_h, FALSE);
    y += text_h + scaled(10);
    const int open_w = text_width(window, text_font, label(open_button)) + scaled(24);
    const int quit_w = text_width(window, text_font, label(quit_button)) + scaled(24);
    int x = (width - (open_w + scaled(12) + quit_w + scaled(12))) / 2 + scaled(6);
    ::MoveWindow(open_button, x, y, open_w, scaled(kButtonHeight), FALSE);
    x += open_w + scaled(12);
    ::MoveWindow(quit_button, x, y, quit_w, scaled(kButtonHeight), FALSE);
  }

  static std::wstring label(HWND control) {
    std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<size_t>(::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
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
      case WM_DPICHANGED: {  // moved to a monitor of another scale: Windows suggests the new frame
        self->fit_to(HIWORD(wparam));
        const RECT& frame = *reinterpret_cast<const RECT*>(lparam);
        ::SetWindowPos(hwnd, nullptr, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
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
  kind.hIcon = program_icon(::GetSystemMetrics(SM_CXICON), LR_SHARED);
  kind.hIconSm = program_icon(::GetSystemMetrics(SM_CXSMICON), LR_SHARED);
  kind.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
  kind.lpszClassName = kClassName;
  ::RegisterClassExW(&kind);  // fails harmlessly when already registered

  // Made at the primary screen's scale, where show() puts it; the client area
  // is the laid-out size, the frame comes around it.
  const SIZE frame = frame_size(system_dpi());
  t.window = ::CreateWindowExW(0, kClassName, wide("ミルネ").c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT, frame.cx,
                               frame.cy, nullptr, nullptr, kind.hInstance, nullptr);
  if (!t.window) throw std::runtime_error("操作用のウィンドウを作れませんでした");
  ::SetWindowLongPtrW(t.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&t));
  t.make_children();
  t.fit_to(window_dpi(t.window));
  const SIZE fitted = frame_size(t.dpi);
  ::SetWindowPos(t.window, nullptr, 0, 0, fitted.cx, fitted.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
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
