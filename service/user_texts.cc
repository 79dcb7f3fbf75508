#include "service/user_texts.h"

#include "common/text.h"
#include "http/request.h"

namespace mirune {
namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

bool allowed_in_lines(char32_t c) { return c == '\n' || c == '\r' || c == '\t'; }

// The selection's keys that hold what the user typed (or what a cast plan
// put there in the same words), and their rules.
struct FreeText {
  const char* key;
  TextRule rule;
};
constexpr FreeText kFreeTexts[] = {
    {"name", NAME_TEXT},
    {"notes", MEMO_TEXT},
    {"free", LONG_FREE_TEXT},
    {"outfit_free", {"服装（自由入力）", 500, false}},
    {"extra", {"特徴（extra）", 500, false}},
    {"motif", {"モチーフ", 100, false}},
    {"hook", {"目印になる特徴", 500, false}},
    {"key_color", {"キーカラー", 100, false}},
};

// Part ids and other values the page sends: no rule of their own but this.
constexpr TextRule kOtherText{"選択の値", static_cast<std::size_t>(-1), false};

}  // namespace

void check_text(const std::string& text, const TextRule& rule, const std::string& whose) {
  const std::u32string points = to_u32(text);
  const std::string label = whose + rule.label;
  if (points.size() > rule.max_chars) {
    throw RequestError(label + "が長すぎます（" + std::to_string(rule.max_chars) + "文字まで）。短くしてください");
  }
  for (const char32_t c : points) {
    if (!is_control(c) || (!rule.one_line && allowed_in_lines(c))) continue;
    throw RequestError(rule.one_line ? label + "に改行やタブ、制御文字は使えません"
                                     : label + "に使えない制御文字が入っています（改行とタブは使えます）");
  }
}

void check_selection_texts(const Json& selection, const std::string& whose) {
  if (!selection.is_object()) return;
  for (const auto& [key, value] : selection.items()) {
    if (!value.is_string()) continue;
    const TextRule* rule = &kOtherText;
    for (const FreeText& free : kFreeTexts) {
      if (key == free.key) rule = &free.rule;
    }
    check_text(value.get_ref<const std::string&>(), *rule, whose);
  }
}

}  // namespace mirune
