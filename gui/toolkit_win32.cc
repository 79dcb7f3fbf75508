#include "gui/toolkit.h"

#include <windows.h>

#include <stdexcept>

namespace mirune {

// A Windows session always has a desktop to show windows on.
bool display_available() { return true; }

// Registering a window class needs the window system but shows nothing.
void toolkit_ready() {
  constexpr wchar_t kProbe[] = L"MiruneToolkitProbe";
  WNDCLASSEXW kind{};
  kind.cbSize = sizeof kind;
  kind.lpfnWndProc = ::DefWindowProcW;
  kind.hInstance = ::GetModuleHandleW(nullptr);
  kind.lpszClassName = kProbe;
  if (!::RegisterClassExW(&kind)) throw std::runtime_error("ウィンドウの仕組みが使えない");
  ::UnregisterClassW(kProbe, kind.hInstance);
}

}  // namespace mirune
