#include "common/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace mirune {
namespace {

// Every simple lowercase mapping in the Unicode Character Database, written by
// tools/lowercase_table.py as plain pairs beside the runs that lower() searches,
// so that a fault in folding the runs or in searching them shows here.
constexpr char32_t kLowercasePairs[][2] = {
#include "common/lowercase_expected.inc"
};

TEST(Text, TrimStripsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(trim("\u3000名前\u3000"), "名前");
  EXPECT_EQ(trim("\u00a0\u2003x\u2028"), "x");
  EXPECT_EQ(trim(" \u3000 "), "");
  EXPECT_EQ(trim("\u200bx"), "\u200bx");  // zero-width space is not white space
}

TEST(Text, CleanFileNameFoldsEachRunIntoOneUnderscore) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"a/b c", "a_b_c"},
      {" a/b c ", "_a_b_c_"},
      {"x\\/:*?\"<>|y", "x_y"},
      {"名前\u3000テスト", "名前_テスト"},
      {"a\t \u3000b", "a_b"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_file_name(c.in), c.out) << c.in;
  // A NUL would end the name where the system reads it; other controls are no better.
  EXPECT_EQ(clean_file_name(std::string_view("p\0q\x1b\x7f\xc2\x85", 7)), "p_q_");
}

TEST(Text, CutsOnCodePointBoundaries) {
  EXPECT_EQ(first_chars("あいうえお", 2), "あい");
  EXPECT_EQ(last_chars("あいうえお", 2), "えお");
  EXPECT_EQ(last_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("", 3), "");
}

TEST(Text, CutWholeCharactersKeepsWhatAReaderSeesAsOneCharacter) {
  constexpr size_t kAny = SIZE_MAX;
  struct Case {
    const char* what;
    const char* text;
    TextLimits limits;
    const char* kept;
  };
  const Case cases[] = {
      {"ascii by characters", "abcdef", {4, kAny, kAny}, "abcd"},
      {"ascii by bytes", "abcdef", {kAny, 5, kAny}, "abcde"},
      {"short enough", "abc", {3, 3, 3}, "abc"},
      {"nothing allowed", "abc", {0, kAny, kAny}, ""},
      {"kanji by bytes: no half character", "漢字名前", {kAny, 8, kAny}, "漢字"},
      {"kanji by bytes, exact", "漢字名前", {kAny, 9, kAny}, "漢字名"},
      {"emoji at the byte boundary", "ab😀c", {kAny, 5, kAny}, "ab"},
      {"emoji just fits", "ab😀c", {kAny, 6, kAny}, "ab😀"},
      {"emoji is two UTF-16 units", "ab😀c", {kAny, kAny, 3}, "ab"},
      {"kanji is one UTF-16 unit", "漢字名前", {kAny, kAny, 3}, "漢字名"},
      {"combining acute stays with its e", "cafe\u0301s", {4, kAny, kAny}, "caf"},
      {"combining acute kept whole", "cafe\u0301s", {kAny, kAny, 5}, "cafe\u0301"},
      {"kana voiced mark stays with its kana", "か\u3099か\u3099", {3, kAny, kAny}, "か\u3099"},
      {"emoji presentation selector", "a★\uFE0Fx", {2, kAny, kAny}, "a"},
      {"skin tone stays with its hand", "a👍🏽b", {2, kAny, kAny}, "a"},
      {"a joined family is one character", "x👩\u200D👧y", {3, kAny, kAny}, "x"},
      {"a joined family kept whole", "x👩\u200D👧y", {4, kAny, kAny}, "x👩\u200D👧"},
      {"a flag is two letters", "🇯🇵🇫🇷", {3, kAny, kAny}, "🇯🇵"},
      {"flags of four letters cut between pairs", "🇯🇵🇫🇷", {4, kAny, kAny}, "🇯🇵🇫🇷"},
      {"one character over the limits is cut inside", "e\u0301\u0301\u0301", {2, kAny, kAny}, "e\u0301"},
  };
  for (const Case& c : cases) {
    const std::string kept = cut_whole_characters(c.text, c.limits);
    EXPECT_EQ(kept, c.kept) << c.what;
    EXPECT_LE(kept.size(), c.limits.bytes) << c.what;
    EXPECT_LE(utf16_length(kept), c.limits.utf16_units) << c.what;
  }
}

TEST(Text, DecodeReplacesEveryInvalidSequence) {
  EXPECT_EQ(decode_utf8_lossy("ok"), "ok");
  EXPECT_EQ(decode_utf8_lossy("a\xff" "b"), "a\uFFFD" "b");
  EXPECT_EQ(decode_utf8_lossy("\xe3\x81"), "\uFFFD\uFFFD");       // cut sequence
  EXPECT_EQ(decode_utf8_lossy("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogate
  EXPECT_EQ(decode_utf8_lossy("\xc0\xaf"), "\uFFFD\uFFFD");       // overlong
  EXPECT_EQ(decode_utf8_lossy("日本"), "日本");
}

TEST(Text, LowerKeepsWhatHasNoLowerCase) {
  EXPECT_EQ(lower("Red SAILOR Uniform"), "red sailor uniform");
  EXPECT_EQ(lower("ÉCOLE Ωmega Привет"), "école ωmega привет");
  EXPECT_EQ(lower("セーラー服 ＡＢ"), "セーラー服 ａｂ");
}

TEST(Text, LowerMapsLettersOfEveryScript) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"\u0178", "\u00FF"},                  // Ÿ, next to Ź in the code chart
      {"\u1EA0\u1EBE", "\u1EA1\u1EBF"},      // Vietnamese Ạ Ế
      {"\u0531", "\u0561"},                  // Armenian
      {"\u1C90", "\u10D0"},                  // Georgian Mtavruli to Mkhedruli
      {"\u13A0", "\uAB70"},                  // Cherokee: the lower case lies in another block
      {"\u03A3\u03A3", "\u03C3\u03C3"},      // Σ: the simple mapping, no final ς
      {"\u0130", "i"},                        // İ: the simple mapping, no dot above
      {"\u212A\u03A9\u2126", "k\u03C9\u03C9"},  // Kelvin sign, Ω, Ohm sign
      {"\uFF21\uFF3A", "\uFF41\uFF5A"},      // full-width Ａ Ｚ
      {"\U00010400", "\U00010428"},          // Deseret, four bytes
      {"\u00FF\u00DF 09 \u304B\u306A\u30AB\u30CA\u6F22", "\u00FF\u00DF 09 \u304B\u306A\u30AB\u30CA\u6F22"},
      {"A\xff" "B", "a\uFFFD" "b"},
      {"\xe3\x81", "\uFFFD\uFFFD"},           // a cut sequence
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(lower(c.in), c.out) << c.in;
}

// Every code point at once: the mapped ones to their lower case, the rest
// (the lower-case letters between a stride's upper-case ones included) unchanged.
TEST(Text, LowerFollowsTheUnicodeDatabaseOnEveryCodePoint) {
  std::vector<char32_t> expected(0x110000);
  for (char32_t cp = 0; cp < expected.size(); ++cp) expected[cp] = cp;
  for (const auto& pair : kLowercasePairs) expected[pair[0]] = pair[1];

  std::u32string all;
  for (char32_t cp = 0; cp < expected.size(); ++cp) {
    if (cp < 0xD800 || cp > 0xDFFF) all += cp;
  }
  const std::u32string lowered = to_u32(lower(to_utf8(all)));
  ASSERT_EQ(lowered.size(), all.size());
  int wrong = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (lowered[i] != expected[all[i]] && ++wrong <= 20) {
      ADD_FAILURE() << std::hex << "U+" << static_cast<uint32_t>(all[i]) << " gave U+"
                    << static_cast<uint32_t>(lowered[i]) << ", not U+" << static_cast<uint32_t>(expected[all[i]]);
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(Text, RoundHalfEven) {
  EXPECT_EQ(round_half_even(41.5), 42);
  EXPECT_EQ(round_half_even(42.5), 42);
  EXPECT_EQ(round_half_even(42.4999), 42);
  EXPECT_EQ(round_half_even(0.5), 0);
  EXPECT_EQ(round_half_even(1.5), 2);
}

TEST(Text, SplitLinesDropsCarriageReturns) {
  const auto lines = split_lines("a\r\nb\nc");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[2], "c");
}

}  // namespace
}  // namespace mirune
