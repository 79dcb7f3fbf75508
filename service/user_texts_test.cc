// The bounds of a user's texts: counted in characters, not bytes; line
// breaks and tabs only where a text may hold lines; every other control
// character refused wherever it stands in a selection; the message names
// the text (and whose it is) in the page's words.
#include "service/user_texts.h"

#include <gtest/gtest.h>

#include <functional>

#include "http/request.h"

namespace mirune {
namespace {

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The message a check gives, or "" when it passes.
std::string refusal(const std::function<void()>& check) {
  try {
    check();
  } catch (const RequestError& e) {
    return e.what();
  }
  return "";
}

TEST(UserTexts, EachTextIsHeldToItsLengthAndItsLines) {
  const struct {
    std::string text;
    TextRule rule;
    std::string message;  // "" when the text passes
  } cases[] = {
      {repeated("😀", 200), NAME_TEXT, ""},  // characters are counted, however many bytes they take
      {repeated("あ", 201), NAME_TEXT, "名前が長すぎます（200文字まで）。短くしてください"},
      {"あお\tい", NAME_TEXT, "名前に改行やタブ、制御文字は使えません"},
      {"あお\nい", NAME_TEXT, "名前に改行やタブ、制御文字は使えません"},
      {std::string("p\0q", 3), NAME_TEXT, "名前に改行やタブ、制御文字は使えません"},
      {"一行目\r\n二行目\tタブ", MEMO_TEXT, ""},
      {repeated("a", 2000), MEMO_TEXT, ""},
      {repeated("a", 2001), MEMO_TEXT, "メモが長すぎます（2000文字まで）。短くしてください"},
      {"red \x1b[31m", LONG_FREE_TEXT, "追加の指示に使えない制御文字が入っています（改行とタブは使えます）"},
      {"del \x7f", DERIVE_TEXT, "指示に使えない制御文字が入っています（改行とタブは使えます）"},
      {"c1 \xc2\x85", EDITED_PROMPT_TEXT, "プロンプトに使えない制御文字が入っています（改行とタブは使えます）"},
      {"\u2028 is a separator, not a control", LONG_FREE_TEXT, ""},
      {repeated("a", 700000), DERIVE_TEXT, "指示が長すぎます（2000文字まで）。短くしてください"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal([&] { check_text(c.text, c.rule); }), c.message) << c.rule.label << " " << c.text.substr(0, 40);
  }
}

TEST(UserTexts, ASelectionIsCheckedFieldByFieldAndNamesWhoseTextItIs) {
  const struct {
    Json selection;
    std::string message;
  } cases[] = {
      {{{"name", "あおい"}, {"notes", "明るい\n元気"}, {"eyes", "e3"}, {"age", 17}}, ""},
      {{{"name", repeated("a", 201)}}, "2人目の名前が長すぎます（200文字まで）。短くしてください"},
      {{{"notes", repeated("a", 2001)}}, "2人目のメモが長すぎます"},
      {{{"free", repeated("a", 300000)}}, "2人目の追加の指示が長すぎます"},
      {{{"outfit_free", repeated("a", 501)}}, "2人目の服装（自由入力）が長すぎます"},
      {{{"motif", repeated("a", 101)}}, "2人目のモチーフが長すぎます"},
      {{{"hook", "x\x01"}}, "2人目の目印になる特徴に使えない制御文字"},
      // A part id is no free text, but a control character is refused there too.
      {{{"hair_color", std::string("pink\0", 5)}}, "2人目の選択の値に使えない制御文字"},
      // What is not text is left to the job.
      {{{"name", 42}, {"notes", Json::array({"x\x01"})}}, ""},
  };
  for (const auto& c : cases) {
    const std::string message = refusal([&] { check_selection_texts(c.selection, "2人目の"); });
    if (c.message.empty()) {
      EXPECT_EQ(message, "") << c.selection.dump();
    } else {
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.selection.dump() << " -> " << message;
    }
  }
  EXPECT_EQ(refusal([] { check_selection_texts(Json::array({"\x01"})); }), "");
}

}  // namespace
}  // namespace mirune
