#include "common/text.h"

#include <gtest/gtest.h>

namespace mirune {
namespace {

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
}

TEST(Text, CutsOnCodePointBoundaries) {
  EXPECT_EQ(first_chars("あいうえお", 2), "あい");
  EXPECT_EQ(last_chars("あいうえお", 2), "えお");
  EXPECT_EQ(last_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("", 3), "");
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
