#include "common/search_key.h"

#include <iterator>

#include "common/text.h"

namespace mirune {
namespace {

constexpr char32_t VOICED_MARK = 0x3099;
constexpr char32_t SEMI_VOICED_MARK = 0x309A;

// NFKC of U+FF61 to U+FF9F in order: the half-width punctuation, katakana and
// prolonged sound mark, and the two marks as their combining forms.
constexpr char16_t kHalfWidthKana[] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5,
    0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3,
    0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC,
    0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4,
    0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, VOICED_MARK, SEMI_VOICED_MARK,
};
static_assert(std::size(kHalfWidthKana) == 0xFF9F - 0xFF61 + 1);

bool is_katakana(char32_t cp) { return cp >= 0x30A1 && cp <= 0x30F6; }

char32_t fold_width(char32_t cp) {
  if (cp >= 0xFF01 && cp <= 0xFF5E) return cp - 0xFEE0;
  if (cp >= 0xFF61 && cp <= 0xFF9F) return kHalfWidthKana[cp - 0xFF61];
  return cp;
}

// The hiragana that carries the same sound as `cp` when it is katakana.
char32_t as_hiragana(char32_t cp) { return is_katakana(cp) ? cp - 0x60 : cp; }

// The kana that `base` and `mark` make together, or 0 when they make none
// (Unicode's canonical compositions of the kana with U+3099 and U+309A).
char32_t joined(char32_t base, char32_t mark) {
  const char32_t h = as_hiragana(base);
  const bool h_row = h >= 0x306F && h <= 0x307B && (h - 0x306F) % 3 == 0;  // は ひ ふ へ ほ
  if (mark == SEMI_VOICED_MARK) return h_row ? base + 2 : 0;
  if (h == 0x3046) return base + 0x4E;                    // う ウ: ゔ ヴ
  if (base >= 0x30EF && base <= 0x30F2) return base + 8;  // ワ ヰ ヱ ヲ: ヷ ヸ ヹ ヺ
  const bool k_to_c = h >= 0x304B && h <= 0x3061 && (h - 0x304B) % 2 == 0;  // か … ち
  const bool t_row = h == 0x3064 || h == 0x3066 || h == 0x3068;             // つ て と
  const bool iteration = base == 0x309D || base == 0x30FD;                  // ゝ ヽ
  return k_to_c || t_row || h_row || iteration ? base + 1 : 0;
}

}  // namespace

std::string search_key(std::string_view text) {
  std::u32string folded;
  for (const char32_t cp : to_u32(text)) {
    const char32_t wide = fold_width(cp);
    if ((wide == VOICED_MARK || wide == SEMI_VOICED_MARK) && !folded.empty()) {
      if (const char32_t voiced = joined(folded.back(), wide)) {
        folded.back() = voiced;
        continue;
      }
    }
    folded += wide;
  }
  // Folded only now, so that ヷ and its kin (which have no hiragana) are
  // joined from ﾜﾞ as from ワ and U+3099.
  for (char32_t& cp : folded) cp = as_hiragana(cp);
  return lower(to_utf8(folded));
}

}  // namespace mirune
