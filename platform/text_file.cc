/*
 * Turns each LF into CRLF when built for Windows; elsewhere the text comes back unchanged.
 */
#include "platform/text_file.h"

#include "platform/env.h"

namespace mirune {

std::string with_platform_line_ends(const std::string& text) {
  if (!IS_WIN) return text;
  std::string out;
  // Room for one CR every 32 characters avoids most regrowth.
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace mirune
