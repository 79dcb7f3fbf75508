// UTF-8 text helpers shared by every subsystem: Unicode white space, trimming,
// cutting on code-point boundaries, decoding outside bytes with U+FFFD, and the
// file-name cleaning used for result folders and member images.
// All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirune {

// True for the code points that Unicode (and Python's str.isspace) counts as
// white space, the ideographic space U+3000 included.
bool is_unicode_space(char32_t cp);

// Turns arbitrary bytes into valid UTF-8: every invalid sequence becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Splits valid UTF-8 into code points (invalid bytes count as U+FFFD).
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);

// Strips Unicode white space from both ends.
std::string trim(std::string_view text);

// The first / last `count` code points of `text`.
std::string first_chars(std::string_view text, size_t count);
std::string last_chars(std::string_view text, size_t count);

// How much of a text may be kept, counted three ways: code points, UTF-8
// bytes and UTF-16 units (Windows' file names and paths).
struct TextLimits {
  size_t chars = SIZE_MAX;
  size_t bytes = SIZE_MAX;
  size_t utf16_units = SIZE_MAX;
};

// The longest start of `text` within every limit, cut between characters as
// a reader sees them: a combining mark, a variation selector, a skin tone, a
// character after a zero-width joiner and the second flag letter stay with
// the character before them. When even the first such character is over the
// limits, it is cut between its code points instead (no mark is worth
// losing the whole text).
std::string cut_whole_characters(std::string_view text, const TextLimits& limits);

// The length of `text` in UTF-16 units: what Windows counts in a path.
size_t utf16_length(std::string_view text);

// Every run of \ / : * ? " < > |, control characters and Unicode white
// space becomes one "_".
std::string clean_file_name(std::string_view name);

// Lower-cases every letter by the Unicode Character Database's simple
// mappings, one code point for one (İ gives i, Σ gives σ wherever it stands;
// the table is common/lowercase_table.inc, made by tools/lowercase_table.py).
// Everything else is left as it is, but for invalid bytes: each becomes U+FFFD,
// as in decode_utf8_lossy, so the result is always valid UTF-8.
std::string lower(std::string_view text);

// Joins the non-empty pieces with `separator`: an empty piece leaves no
// separator behind.
std::string join_pieces(const std::vector<std::string>& pieces, std::string_view separator);

// Splits on '\n', dropping one trailing '\r' of each line.
std::vector<std::string> split_lines(std::string_view text);

// Rounds to the nearest whole number, ties to even (41.5 -> 42, 42.5 -> 42).
long long round_half_even(double value);

}  // namespace mirune
