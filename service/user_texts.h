// The bounds of every text a user types and a request carries: a name, a
// memo, the free texts of a selection, the words of a derived picture, a
// prompt written by hand, the names of a cast. Each stays a text a person
// wrote: short enough for a result's record and a tool's command line, and
// without control characters (line breaks and tabs aside, where the text
// may hold lines). A request that breaks them is refused before any job.
#pragma once

#include <cstddef>
#include <string>

#include "common/json.h"

namespace mirune {

// One kind of text: the page's word for it (the messages name it so), its
// most characters (code points), and whether it is one line.
struct TextRule {
  const char* label;
  std::size_t max_chars;
  bool one_line;
};

// A name and a memo as much as the history shows of them (a name on one
// line); the longer free texts as long as a memo; the short ones a phrase.
// Together they leave a generated prompt within a hand-written one's bound
// and a record far below MAX_RECIPE_BYTES.
inline constexpr TextRule NAME_TEXT{"名前", 200, true};
inline constexpr TextRule MEMO_TEXT{"メモ", 2000, false};
inline constexpr TextRule LONG_FREE_TEXT{"追加の指示", 2000, false};
inline constexpr TextRule DERIVE_TEXT{"指示", 2000, false};
inline constexpr TextRule EDITED_PROMPT_TEXT{"プロンプト", 8000, false};

// Throws RequestError with a Japanese message when `text` breaks `rule`;
// `whose` goes before the label ("2人目の").
void check_text(const std::string& text, const TextRule& rule, const std::string& whose = "");

// Checks each free text of a selection or cast member by its rule (name,
// notes, free, outfit_free, extra, motif, hook, key_color; a value that is
// no text is left to the job), and holds every other text value to no
// control characters. Anything else it holds is bounded by the record's
// size (results/records.h: record_fits).
void check_selection_texts(const Json& selection, const std::string& whose = "");

}  // namespace mirune
