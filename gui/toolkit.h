// The GUI toolkit as the rest of the program sees it: whether a window can be
// shown here, and the toolkit made ready without showing one (the
// installation check). FLTK on Linux and macOS, the Win32 API on Windows.
#pragma once

namespace mirune {

// True when a window can be shown here (on Linux: an X display answers).
bool display_available();

// Makes the toolkit ready without opening a window or a display connection;
// throws std::runtime_error with a readable message when it cannot be used.
void toolkit_ready();

}  // namespace mirune
