/*
 * Checks quoted_literal against a table of inputs covering quote choice, escapes of quotes,
 * backslash and controls, Japanese kept as it is, and empty text.
 */
#include "common/quoted.h"

#include <gtest/gtest.h>

namespace mirune {
namespace {

TEST(Quoted, ChoosesQuotesAndEscapesLikeAStringLiteral) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"plain", "'plain'"},
      {"it's", "\"it's\""},
      {"both ' and \"", "'both \\' and \"'"},
      {"say \"hi\"", "'say \"hi\"'"},
      {"a\\b", "'a\\\\b'"},
      {"l1\nl2\r\t", "'l1\\nl2\\r\\t'"},
      {"\x01\x7f", "'\\x01\\x7f'"},
      {"画像なし", "'画像なし'"},
      {"\u200b", "'\\u200b'"},
      {"", "''"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_literal(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace mirune
