/*
 * Builds the local page address and hands a URL to the system's opener. On Windows that is
 * ShellExecuteW after converting the UTF-8 URL to UTF-16; elsewhere it is a detached open or
 * xdg-open process, and a failure to start it is ignored.
 */
#include "platform/desktop.h"

#include <exception>

#include "platform/process.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

namespace mirune {

std::string page_url(int port) { return "http://127.0.0.1:" + std::to_string(port); }

void open_url(const std::string& url) {
#if defined(_WIN32)
  // The first call, given no buffer, returns the UTF-16 length; the second fills the sized string.
  const int n = MultiByteToWideChar(CP_UTF8, 0, url.data(), static_cast<int>(url.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, url.data(), static_cast<int>(url.size()), wide.data(), n);
  ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
#else
  try {
    spawn_detached({IS_MAC ? "open" : "xdg-open", url});
  } catch (const std::exception&) {
    // No opener: the user presses "ブラウザで開く" again or opens the URL by hand.
  }
#endif
}

}  // namespace mirune
