// UTF-8 text helpers shared by every subsystem: Unicode white space, trimming,
// cutting on code-point boundaries, decoding outside bytes with U+FFFD, and the
// file-name cleaning used for result folders and member images.
// All functions are pure and thread-safe.
#pragma once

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

// Every run of \ / : * ? " < > | and Unicode white space becomes one "_".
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
