#include "common/text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace mirune {
namespace {

// Decodes one code point at `pos`; returns the number of bytes consumed, or 0
// for an invalid sequence (the caller then emits U+FFFD for one byte).
size_t decode_one(std::string_view s, size_t pos, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

size_t utf8_bytes(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

size_t utf16_units(char32_t cp) { return cp < 0x10000 ? 1 : 2; }

// Code points that belong to the character before them: combining marks of
// the scripts a name is likely to use (the kana voiced marks among them),
// variation selectors (the emoji and text forms), emoji skin tones, tag
// characters (subdivision flags) and the joiners.
bool extends_previous(char32_t cp) {
  return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x0483 && cp <= 0x0489) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
         (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F) ||
         cp == 0x3099 || cp == 0x309A || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF) ||
         (cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xE0020 && cp <= 0xE007F) || cp == 0x200C || cp == 0x200D;
}

bool is_regional_indicator(char32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

// Whether a text may end before cps[at] without breaking a character.
bool may_cut_before(const std::u32string& cps, size_t at) {
  if (at == 0 || at >= cps.size()) return true;
  if (extends_previous(cps[at]) || cps[at - 1] == 0x200D) return false;
  if (!is_regional_indicator(cps[at])) return true;
  size_t letters_before = 0;  // flags are letter pairs counted from the run's start
  while (letters_before < at && is_regional_indicator(cps[at - 1 - letters_before])) ++letters_before;
  return letters_before % 2 == 0;
}

bool is_forbidden_in_name(char32_t cp) {
  switch (cp) {
    case '\\': case '/': case ':': case '*': case '?':
    case '"': case '<': case '>': case '|':
      return true;
    default:
      // Control characters too: a NUL would end the name where the system reads it.
      return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || is_unicode_space(cp);
  }
}

// A run of the lowercase table: every `stride`-th code point from `first` to
// `last` lower-cases to itself plus `delta`.
struct LowerRun {
  char32_t first;
  char32_t last;
  int32_t delta;
  uint8_t stride;
};

constexpr LowerRun kLowerRuns[] = {
#include "common/lowercase_table.inc"
};

// The search below takes the last run that starts at or before a code point
// as the only one that can hold it: the runs must be sorted and apart.
constexpr bool runs_sorted_and_apart() {
  for (size_t i = 1; i < std::size(kLowerRuns); ++i) {
    if (kLowerRuns[i - 1].last >= kLowerRuns[i].first) return false;
  }
  return true;
}
static_assert(runs_sorted_and_apart(), "regenerate common/lowercase_table.inc with tools/lowercase_table.py");

char32_t lower_code_point(char32_t cp) {
  const LowerRun* after = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), cp,
                                           [](char32_t c, const LowerRun& run) { return c < run.first; });
  if (after == std::begin(kLowerRuns)) return cp;
  const LowerRun& run = after[-1];
  if (cp > run.last || (cp - run.first) % run.stride != 0) return cp;
  return static_cast<char32_t>(static_cast<int32_t>(cp) + run.delta);
}

}  // namespace

bool is_unicode_space(char32_t cp) {
  if (cp >= 0x09 && cp <= 0x0D) return true;
  if (cp >= 0x1C && cp <= 0x20) return true;
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();) {
    char32_t cp;
    const size_t len = decode_one(utf8, pos, cp);
    if (len == 0) {
      out += U'\uFFFD';
      ++pos;
    } else {
      out += cp;
      pos += len;
    }
  }
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  return to_utf8(to_u32(bytes));
}

std::string trim(std::string_view text) {
  const std::u32string cps = to_u32(text);
  size_t begin = 0, end = cps.size();
  while (begin < end && is_unicode_space(cps[begin])) ++begin;
  while (end > begin && is_unicode_space(cps[end - 1])) --end;
  return to_utf8(std::u32string_view(cps).substr(begin, end - begin));
}

std::string first_chars(std::string_view text, size_t count) {
  const std::u32string cps = to_u32(text);
  return to_utf8(std::u32string_view(cps).substr(0, count));
}

std::string last_chars(std::string_view text, size_t count) {
  const std::u32string cps = to_u32(text);
  const size_t start = cps.size() > count ? cps.size() - count : 0;
  return to_utf8(std::u32string_view(cps).substr(start));
}

std::string cut_whole_characters(std::string_view text, const TextLimits& limits) {
  const std::u32string cps = to_u32(text);
  size_t fit = 0, bytes = 0, units = 0;
  for (; fit < cps.size() && fit < limits.chars; ++fit) {
    bytes += utf8_bytes(cps[fit]);
    units += utf16_units(cps[fit]);
    if (bytes > limits.bytes || units > limits.utf16_units) break;
  }
  size_t cut = fit;
  while (cut > 0 && !may_cut_before(cps, cut)) --cut;
  return to_utf8(std::u32string_view(cps).substr(0, cut == 0 ? fit : cut));
}

size_t utf16_length(std::string_view text) {
  size_t units = 0;
  for (char32_t cp : to_u32(text)) units += utf16_units(cp);
  return units;
}

std::string clean_file_name(std::string_view name) {
  std::string out;
  bool in_run = false;
  for (char32_t cp : to_u32(name)) {
    if (is_forbidden_in_name(cp)) {
      if (!in_run) out += '_';
      in_run = true;
    } else {
      append_utf8(out, cp);
      in_run = false;
    }
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {  // most texts are mostly ASCII: no decoding, no search
      out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
      ++pos;
      continue;
    }
    char32_t cp;
    const size_t len = decode_one(text, pos, cp);
    append_utf8(out, len == 0 ? U'\uFFFD' : lower_code_point(cp));
    pos += len == 0 ? 1 : len;
  }
  return out;
}

std::string join_pieces(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string out;
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    if (!out.empty()) out += separator;
    out += piece;
  }
  return out;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

long long round_half_even(double value) {
  return static_cast<long long>(std::nearbyint(value));  // default mode: to nearest, ties to even
}

}  // namespace mirune
