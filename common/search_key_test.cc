#include "common/search_key.h"

#include <gtest/gtest.h>

namespace mirune {
namespace {

TEST(SearchKey, FoldsWidthsAndKanaToOneForm) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"ユキ", "ゆき"},
      {"ゆき", "ゆき"},
      {"ﾕｷ", "ゆき"},
      {"ＡＢＣ", "abc"},
      {"ＡＢＣ！～", "abc!~"},                // the ends of the full-width ASCII block
      {"ｶﾞ", "が"},
      {"ガ", "が"},
      {"カ\u3099", "が"},                       // a combining mark typed after the kana
      {"ﾊﾟﾋﾟﾌﾟﾍﾟﾎﾟ", "ぱぴぷぺぽ"},
      {"ｳﾞ", "ゔ"},
      {"ﾜﾞｦﾞ", "\u30F7\u30FA"},                 // ヷ ヺ: no hiragana to fold to
      {"ﾂﾞﾃﾞﾄﾞ", "づでど"},
      {"ｧｯｬｰ｡｢｣､･", "ぁっゃー。「」、・"},
      {"ﾅﾞ", "な\u3099"},                       // no voiced kana: the mark stays on its own
      {"ﾞｶ", "\u3099か"},
      {"ｶﾞﾞ", "が\u3099"},
      {"ヵヶヴ", "ゕゖゔ"},
      {"ヷヽヾ・ー", "\u30F7\u30FD\u30FE・ー"},      // katakana outside U+30A1–30F6 stays
      {"ＹＵＫＩ Yuki", "yuki yuki"},
      {"漢字 ÉCOLE 09 \u3000\uFFE5\uFF60", "漢字 école 09 \u3000\uFFE5\uFF60"},
      {"", ""},
      {"A\xff", "a\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(search_key(c.in), c.out) << c.in;
}

TEST(SearchKey, EveryFormOfANameFindsTheOthers) {
  const char* forms[] = {"ユキ", "ゆき", "ﾕｷ"};
  for (const char* text : forms) {
    for (const char* query : forms) {
      EXPECT_NE(search_key(std::string("月見") + text + "ちゃん").find(search_key(query)), std::string::npos)
          << query << " in " << text;
    }
  }
}

}  // namespace
}  // namespace mirune
