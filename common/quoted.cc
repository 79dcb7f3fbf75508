/*
 * Prints text as a quoted literal and numbers in their shortest form. The quote is chosen in one
 * pass over the code points, then each code point is escaped or appended as UTF-8. Numbers are
 * written as whole numbers when they have no fraction; other numbers are printed with more digits
 * each time until the text reads back as the same double.
 */
#include "common/quoted.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/text.h"

namespace mirune {
namespace {

// Unprintable: control characters, the C1 block, separators other than the
// plain blank, surrogates, private-use and unassigned planes we know of.
bool is_printable(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0)) return false;
  if (cp == 0xAD) return false;  // soft hyphen is a format character
  if (is_unicode_space(cp) && cp != ' ') return false;
  if (cp >= 0x200B && cp <= 0x200F) return false;  // zero-width and marks
  if (cp >= 0x202A && cp <= 0x202E) return false;
  if (cp >= 0x2060 && cp <= 0x206F) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;
  if (cp == 0xFEFF || (cp >= 0xFFF0 && cp <= 0xFFFB) || cp == 0xFFFE || cp == 0xFFFF) return false;
  if (cp >= 0xF0000) return false;
  return true;
}

}  // namespace

std::string quoted_literal(std::string_view utf8) {
  const std::u32string cps = to_u32(utf8);
  bool has_single = false, has_double = false;
  for (char32_t cp : cps) {
    has_single |= cp == '\'';
    has_double |= cp == '"';
  }
  // "it's" gets double quotes; text holding both kinds keeps single quotes and escapes each single
  // quote.
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
  for (char32_t cp : cps) {
    if (cp == static_cast<char32_t>(quote) || cp == '\\') {
      out += '\\';
      // Only the quote or a backslash reaches here, both ASCII, so one byte is the whole
      // character.
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (!is_printable(cp)) {
      char buf[16];
      if (cp < 0x100) {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      } else if (cp < 0x10000) {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      } else {
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
      }
      out += buf;
    } else {
      append_utf8(out, cp);
    }
  }
  out += quote;
  return out;
}

std::string number_literal(double value) {
  char number[32];
  // The magnitude bound keeps the cast to long long in range, so 600.0 prints as "600".
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    std::snprintf(number, sizeof number, "%lld", static_cast<long long>(value));
    return number;
  }
  // 0.1 reads back equal at precision 1 and stops there; infinity stops at once as "inf";
  // seventeen digits are enough for any finite double.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(number, sizeof number, "%.*g", precision, value);
    if (std::strtod(number, nullptr) == value) break;
  }
  return number;
}

}  // namespace mirune
