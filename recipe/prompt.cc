/*
 * Turns a selection object into the character prompt, an optional eye reference sheet and a
 * one-entry character database record. build reads the selection through sel_text, gathers every
 * part's English phrase once via phrases_of, then writes one prompt line per non-empty phrase in a
 * fixed order. The same phrases, partly lower-cased, are joined again into the database
 * description. An empty phrase means "leave this out": the line lambda, with_prefix and
 * with_suffix all drop it. Mascot selections leave at the gender check and never reach the style
 * or phrase lookups.
 */
#include "recipe/prompt.h"

#include <string_view>

#include "common/files.h"
#include "common/text.h"
#include "recipe/catalog.h"
#include "recipe/mascot.h"
#include "recipe/tables.h"

namespace mirune {
namespace {

// The parts whose English phrase the builder asks for.
struct Phrases {
  std::string eyes, eye_angle, eye_color, hair_color, bangs, hair_back, eyebrows, face_shape, expression, age, bust,
      outfit, facial_hair, body;
};

// A missing key is passed to _en as a null Json, so every field is filled, possibly with an empty
// phrase; the gender goes along with each part.
Phrases phrases_of(const Json& sel, const std::string& gender) {
  auto en = [&](std::string_view part) {
    auto it = sel.find(std::string(part));
    return _en(part, it == sel.end() ? Json() : *it, gender);
  };
  return {en("eyes"),      en("eye_angle"), en("eye_color"),   en("hair_color"), en("bangs"),
          en("hair_back"), en("eyebrows"),  en("face_shape"),  en("expression"), en("age"),
          en("bust"),      en("outfit"),    en("facial_hair"), en("body")};
}


std::string with_suffix(const std::string& phrase, std::string_view suffix) {
  return phrase.empty() ? "" : phrase + std::string(suffix);
}

// Keeps an absent phrase empty instead of leaving a bare label such as "eye color: ", so the piece
// drops out of the joined text (a lone eye colour gives "Eyes: eye color: green tone.").
std::string with_prefix(std::string_view prefix, const std::string& phrase) {
  return phrase.empty() ? "" : std::string(prefix) + phrase;
}

// The separator goes only between entries, so there is no trailing newline; an empty entry becomes
// a blank line, which build uses to set off the eye note.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

// For style "C" and male this is <root>/app/refs/eyes_C_m_bw.png; women's sheets have no "_m".
std::filesystem::path eye_sheet_path(const std::string& style, bool male) {
  return recipe_root() / "app" / "refs" / ("eyes_" + style + (male ? "_m_bw.png" : "_bw.png"));
}

BuildResult build(const Json& raw) {
  // Anything but an object, including null, is read as an empty selection.
  const Json sel = raw.is_object() ? raw : Json::object();
  std::string gender = sel_text(sel, "gender");
  // Checked before the style default, so a mascot with an unknown style never reaches the style
  // lookup and does not throw.
  if (gender == "mascot") return build_mascot(sel);
  if (gender.empty()) gender = "female";
  std::string style = sel_text(sel, "style");
  if (style.empty()) style = "C";
  // Every gender but "male", e.g. "robot", gets the women's opening line.
  const bool male = gender == "male";

  const Phrases p = phrases_of(sel, gender);
  const std::string outfit_free = trim(sel_text(sel, "outfit_free"));
  const std::string outfit = outfit_free.empty() ? p.outfit : outfit_free;
  const std::string extra = sel_text(sel, "extra");
  const std::string notes = trim(sel_text(sel, "notes"));
  const std::string free = trim(sel_text(sel, "free"));
  const std::string eyes_id = sel_text(sel, "eyes");

  std::vector<std::string> lines = {"Art style: " + _style_words(style) + ".", FRAMING,
                                    male ? "Male character." : "Female character."};
  auto line = [&](std::string_view lead, const std::string& phrase, std::string_view end = ".") {
    if (!phrase.empty()) lines.push_back(std::string(lead) + phrase + std::string(end));
  };
  line("Age: ", p.age);
  // The bust line is dropped for the "10s" age id even when a bust is chosen.
  if (sel_text(sel, "age") != "10s") line("Bust: ", p.bust);
  line("Body type: ", p.body);
  line("Facial hair: ", p.facial_hair);
  line("Also: ", extra);
  line("Eyes: ", join_pieces({p.eyes, with_prefix("eye color: ", p.eye_color)}, "; "));
  // No lead and no end: the eye-angle phrase already carries its own "Eye angle: " label and
  // closing period.
  line("", p.eye_angle, "");
  line("Eyebrows: ", p.eyebrows);
  line("Hair: ", join_pieces({p.hair_back, p.bangs, with_prefix("hair color: ", p.hair_color)}, "; "));
  line("Face shape: ", p.face_shape);
  line("Expression: ", p.expression);
  line("Outfit: ", outfit);
  // Notes and free text end as typed, with no period added; the free text follows FREE_NOTE on the
  // same line.
  line("Character notes: ", notes, "");
  line(FREE_NOTE, free, "");

  BuildResult result;
  const std::filesystem::path sheet = eye_sheet_path(style, male);
  std::error_code ignored;
  // All three must hold: an eyes id, a phrase for it (so an id with no row, such as men's "9",
  // attaches nothing), and the sheet on disk; the error_code overload turns a filesystem failure
  // into a missing sheet instead of throwing.
  if (!eyes_id.empty() && !p.eyes.empty() && std::filesystem::exists(sheet, ignored)) {
    lines.push_back("");
    std::string note = EYE_REF_NOTE;
    // The id is inserted as written, so eyes "3" gives "option 3".
    note.replace(note.find("{n}"), 3, eyes_id);
    lines.push_back(note);
    result.refs.push_back(path_utf8(sheet));
  }
  result.prompt = join_lines(lines);

  // Colours, facial hair, face shape, extra and free text keep their case while the other phrases
  // are lower-cased, so "Ash Pink" stays as typed; empty pieces leave no gap.
  const std::string desc =
      join_pieces({male ? "male" : "female", lower(p.age), p.body, with_suffix(p.hair_color, " hair"),
                   lower(p.hair_back), lower(p.bangs), with_suffix(p.eye_color, " eyes"), lower(p.eyes),
                   lower(p.eyebrows), p.facial_hair, p.face_shape, extra, free, with_prefix("wearing ", lower(outfit))},
                  ", ");
  std::string name = trim(sel_text(sel, "name"));
  // The name is both the database key and, with ".png", the picture's file name.
  if (name.empty()) name = NEW_CHARACTER_NAME;
  result.db_entry = {{name, {{"attr_ja", notes}, {"desc_en", desc}, {"file_name", name + ".png"}}}};
  return result;
}

}  // namespace mirune
