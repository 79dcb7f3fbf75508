/*
 * Builds the prompt for one group picture from a style id and the members' selections. The first
 * member's gender chooses the kind. Mascots get MASCOT_STYLE with two phrases rewritten, plus
 * mascot instructions. Anything else gets the style words plus instructions for people. Both end
 * with one reference line per member, in attachment order.
 */
#include "recipe/group_prompt.h"

#include <stdexcept>

#include "recipe/catalog.h"
#include "recipe/mascot.h"

namespace mirune {
namespace {

// Every match is replaced, and the search resumes after the inserted text. So a replacement that
// contains `from` is not matched again: "a" to "aa" in "a" gives "aa", not an endless loop.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The member's notes or motif when one is a non-empty text, else "".
std::string aside(const Json& member) {
  // Notes win over motif. Empty or non-string notes fall through to the motif, so notes "" with
  // motif クマ gives クマ.
  for (const char* key : {"notes", "motif"}) {
    auto it = member.find(key);
    if (it != member.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return *it;
  }
  return "";
}

// One line per member, each led by its line feed, so that the prompt never
// ends in one (not even without members).
std::string reference_lines(const std::vector<Json>& members) {
  std::string out;
  for (size_t i = 0; i < members.size(); ++i) {
    const Json& member = members[i];
    auto name = member.is_object() ? member.find("name") : member.end();
    // A member that is not an object, or has no name or a null name, stops the whole prompt. The
    // 1-based position is named in the message.
    if (!member.is_object() || name == member.end() || name->is_null()) {
      throw RecipeError("集合絵のメンバー" + std::to_string(i + 1) + "に名前がありません");
    }
    out += "\n- Reference " + std::to_string(i + 1) + " = " + text_form(*name) + " (" + aside(member) + ")";
  }
  return out;
}

}  // namespace

std::string group_prompt(const std::string& style, const std::vector<Json>& members) {
  const std::string count = std::to_string(members.size());
  // Only the first member is checked, so mixed casts follow it, and an empty list gives the people
  // prompt.
  const bool mascots = !members.empty() && sel_text(members.front(), "gender") == "mascot";
  if (mascots) {
    // Both rewrites need the exact wording of MASCOT_STYLE. If that wording changes, replace_all
    // finds nothing and leaves the text as it was, without any error.
    std::string block = replace_all(MASCOT_STYLE, "3:4 aspect ratio", "horizontal 3:2");
    block = replace_all(block, "one character only, centered, facing front, full body",
                        "the " + count + " mascots, full body, facing front");
    return block + "\nGroup illustration of the " + count +
           " mascots in the attached reference images, standing together side by side in one row, each in a "
           "pose that shows its personality.\n"
           "Keep each mascot exactly as in its reference image: the same shape, colors, face and features. Draw "
           "each one exactly once, in the reference order from left to right.\n"
           "Forbidden: humans, background props, any text." +
           reference_lines(members);
  }
  // _style_words is reached only on this path, so a mascot group never looks at the style.
  return "Art style: " + _style_words(style) + ".\nGroup illustration of the " + count +
         " characters in the attached reference images, standing together side by side in one row, upper body "
         "(waist up, the same framing as the reference images), each striking a pose that shows their "
         "personality. Solid white background, horizontal 3:2. No text.\n"
         "Keep each character exactly as in their reference image: the same face, hairstyle, hair color, eye "
         "color, facial hair, build and outfit. Draw each character exactly once, in the reference order from "
         "left to right; no extra people." +
         reference_lines(members);
}

}  // namespace mirune
