// Text files meant for the user's own editors and tools: line ends as the
// platform writes them (CRLF on Windows, LF elsewhere).
#pragma once

#include <string>

namespace mirune {

// `text` (with LF line ends) with each LF made the platform's line end.
std::string with_platform_line_ends(const std::string& text);

}  // namespace mirune
