// Opening a URL with the platform's own facility (the default browser):
// `open` on macOS, ShellExecuteW on Windows, `xdg-open` elsewhere. Never
// through a shell. Thread-safe.
#pragma once

#include <string>

namespace mirune {

// The folder dialog's prompt, the same in each platform's dialog.
inline const std::string CHOOSER_PROMPT = "キャラの保存先を選んでください";

// The page URL of a port: http://127.0.0.1:<port>, no path, no trailing slash.
std::string page_url(int port);

// Opens `url` in the default browser and does not wait. Reports nothing: a
// failure leaves the user to try again.
void open_url(const std::string& url);

}  // namespace mirune
