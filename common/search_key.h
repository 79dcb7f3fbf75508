// The form in which texts are compared when the user searches them: kana and
// letters that a Japanese keyboard gives in several widths or scripts are
// folded to one, so that ユキ, ゆき and ﾕｷ, or ＡＢＣ and abc, find each other.
#pragma once

#include <string>
#include <string_view>

namespace mirune {

// `text` with full-width ASCII (U+FF01–FF5E) made ASCII, half-width katakana
// (U+FF61–FF9F) made full-width as NFKC does, a kana followed by a voiced or
// semi-voiced mark (ﾞ ﾟ or U+3099 U+309A) joined into the voiced kana,
// katakana U+30A1–30F6 folded to hiragana, and then lower(). Everything else
// is left as lower() leaves it. Compare keys only with keys: a key is not
// meant to be shown.
std::string search_key(std::string_view text);

}  // namespace mirune
