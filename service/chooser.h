// Choosing the output folder in the system's dialog and opening folders in the
// file manager. The dialog never runs on a server thread: on macOS osascript
// shows it, elsewhere a second process of this program (`--run choose_folder`,
// gui/folder_dialog.h), and the request thread waits for that child.
// Thread-safe; nothing here touches the GUI toolkit.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "http/http_server.h"

namespace mirune {

inline constexpr double CHOOSER_TIMEOUT_SECONDS = 600;

// The chosen folder, or nothing when the user cancelled. Throws with the
// child-process layer's message on a time-out or a dialog that cannot start.
std::optional<std::string> choose_folder(const std::string& start);

// How long an opener is given to say whether it opened a folder; one still
// running then is taken to show it (xdg-open may run the file manager itself).
inline constexpr double OPENER_SECONDS = 10;

// Opens the folder in the file manager: the opener is waited on for up to
// OPENER_SECONDS, and one that cannot start or that ends with a failing
// status throws with the reason in Japanese.
void open_in_finder(const std::string& p);

// POST /api/settings/choose, and POST /api/open (500 with the reason when
// the opener fails).
HttpReply api_settings_choose(const HttpRequest& request);
HttpReply api_open(const HttpRequest& request);

// `text` as an AppleScript string literal: quoted, with every backslash and
// double quote escaped, so that no folder name can change the script.
std::string applescript_literal(const std::string& text);

// The one-line AppleScript that asks for a folder starting at `start` and
// yields its POSIX path.
std::string choose_folder_script(const std::string& start);

// Tests only: the program run in place of this executable for the dialog
// (it gets `--run choose_folder <start>`) and the time-out; an empty program
// restores our own executable and the standard time-out.
void set_chooser_for_testing(const std::string& program, double timeout_seconds);

}  // namespace mirune
