/*
 * Holds the mascot designer's fixed tables, lists the mascot parts for the page, and turns a
 * mascot selection into a prompt and a database entry. phrase() looks a selected id up in MASCOT
 * and gives its English words. build_mascot places the lines in a fixed order between MASCOT_STYLE
 * and MASCOT_FORBID, with free text last. parts_mascot pairs key_color rows with MASCOT_SWATCH by
 * position, so the two tables must keep the same order and length.
 */
#include "recipe/mascot.h"

#include "common/text.h"
#include "recipe/catalog.h"

namespace mirune {

// Each row is id, Japanese label, English phrase. Ids are texts even where they look like numbers.
// The row order also sets the thumbnail numbers in parts_mascot.
const std::vector<std::pair<std::string, PartTable>> MASCOT = {
    {"proportion",
     {
         {"1", "ころころ（1頭身）", "1-head-tall, almost a blob, limbs nearly buried in the body, ultimate looseness"},
         {"2", "もちもち（2頭身）", "2-heads-tall, classic chibi proportion, cute yet able to move"},
         {"3", "てくてく（3頭身）", "3-heads-tall, dynamic, suited to dancing and action"},
     }},
    {"face_impression",
     {
         {"1", "赤ちゃん風", "baby-like: facial parts placed low with a wide forehead, protective cuteness"},
         {"2", "こども風", "child-like: facial parts in the center, lively and standard"},
         {"3", "おバカ・シュール風",
          "silly and surreal: facial parts spread apart and placed high, hard to tell what it is thinking"},
     }},
    {"stance",
     {
         {"1", "あいさつ", "waving hello with one hand raised"},
         {"2", "バンザイ", "both arms raised in a cheerful banzai"},
         {"3", "脱力（座り込み）", "sitting slumped on the ground, totally relaxed"},
         {"4", "驚き", "surprised, jumping back with both arms up and eyes wide"},
         {"5", "ドヤ顔", "proudly puffing out its chest with hands on its hips"},
         {"6", "ぺこり", "bowing politely"},
     }},
    {"key_color",
     {
         {"red", "赤", "red"},
         {"orange", "オレンジ", "orange"},
         {"yellow", "黄", "lemon yellow"},
         {"green", "緑", "fresh green"},
         {"mint", "ミント", "mint green"},
         {"light_blue", "水色", "pale blue"},
         {"blue", "青", "royal blue"},
         {"purple", "紫", "lavender purple"},
         {"pink", "ピンク", "pastel pink"},
         {"brown", "茶", "warm brown"},
         {"white", "白", "white"},
         {"black", "黒", "black"},
     }},
};

// Read by index alongside the key_color rows, not looked up by id. Reordering one table without
// the other puts colour patches under the wrong names.
const SwatchTable MASCOT_SWATCH = {
    {"red", "#e23b3b"},  {"orange", "#ff9a2e"},     {"yellow", "#ffe14d"}, {"green", "#4cbf4f"},
    {"mint", "#9be8c8"}, {"light_blue", "#a8d8f5"}, {"blue", "#2e5ccf"},   {"purple", "#b49be6"},
    {"pink", "#f7b1cc"}, {"brown", "#9a6a42"},      {"white", "#ffffff"},  {"black", "#222222"},
};

// group_prompt rewrites "3:4 aspect ratio" and the composition phrase by exact text, so edits here
// must keep those phrases.
const std::string MASCOT_STYLE =
    "Professional mascot design, bold clean black outlines, flat pop color palette, solid white background, 3:4 "
    "aspect ratio.\n"
    "Style: flat design (vector illustration look), clean bold uniform black lineart, simple flat colors only. No "
    "gradients, no realistic shading.\n"
    "Composition: one character only, centered, facing front, full body, background completely solid white.";

const std::string MASCOT_FORBID = "Forbidden: humans, expression sheets, background props, any text.";

const std::vector<std::string> MASCOT_MOTIFS = {"クマ",     "ウサギ",   "ネコ", "イヌ", "ペンギン", "カエル",
                                                "おにぎり", "トースト", "雲",   "電球", "サボテン", "タコ"};

// An unknown part gets a reference to an empty static table, which stays valid, and on which every
// lookup finds nothing.
const PartTable& mascot_table(std::string_view part) {
  static const PartTable none;
  for (const auto& [id, table] : MASCOT) {
    if (id == part) return table;
  }
  return none;
}

namespace {

struct MascotPart {
  const char* id;
  const char* label;
};

// The picture parts, in the order the page lists them after the key colour. The key colour is left
// out here because it shows swatches instead of pictures.
constexpr MascotPart PICTURE_PARTS[] = {{"proportion", "頭身"}, {"face_impression", "顔の印象"}, {"stance", "ポーズ"}};

// Mascot ids are matched as texts only: a number never selects a row.
std::string phrase(const Json& sel, std::string_view part) {
  // A missing key, a number such as 3, or an unknown id all give "".
  auto it = sel.find(std::string(part));
  if (it == sel.end() || !it->is_string()) return "";
  const PartRow* row = find_row(mascot_table(part), it->get_ref<const std::string&>());
  return row ? row->en : "";
}

std::string trimmed(const Json& sel, std::string_view key) { return trim(sel_text(sel, key)); }


}  // namespace

Json parts_mascot() {
  Json list = Json::array();
  Json colours = Json::array();
  const PartTable& keys = mascot_table("key_color");
  // Index i addresses both tables, so the swatch table must be at least as long as the key_color
  // rows.
  for (size_t i = 0; i < keys.size(); ++i) {
    colours.push_back({{"id", keys[i].id}, {"ja", keys[i].ja}, {"color", MASCOT_SWATCH[i].color}});
  }
  list.push_back({{"id", "key_color"}, {"label", "キーカラー"}, {"kind", "swatch"}, {"items", colours}});
  for (const MascotPart& part : PICTURE_PARTS) {
    Json items = Json::array();
    int position = 0;
    // Thumbnails are numbered by 1-based row position, not by id: the sixth stance row gives
    // thumbs/ma_stance_6.jpg.
    for (const PartRow& row : mascot_table(part.id)) {
      ++position;
      items.push_back({{"id", row.id},
                       {"ja", row.ja},
                       {"thumb", "thumbs/ma_" + std::string(part.id) + "_" + std::to_string(position) + ".jpg"}});
    }
    list.push_back({{"id", part.id}, {"label", part.label}, {"kind", "catalog"}, {"items", items}});
  }
  return list;
}

BuildResult build_mascot(const Json& raw) {
  // A selection that is not an object is treated as empty. The prompt then holds only the style
  // lines, the default stance and the ban.
  const Json sel = raw.is_object() ? raw : Json::object();
  const std::string motif = trimmed(sel, "motif");
  const std::string hook = trimmed(sel, "hook");
  const std::string notes = trimmed(sel, "notes");
  const std::string free = trimmed(sel, "free");
  const std::string proportion = phrase(sel, "proportion");
  const std::string face = phrase(sel, "face_impression");
  const std::string stance = phrase(sel, "stance");
  // A known colour id gives its English words. Any other text is used trimmed as the colour
  // itself. The lookup runs before trimming, so " yellow " misses "lemon yellow" and becomes
  // "yellow".
  std::string key_color = phrase(sel, "key_color");
  if (key_color.empty()) key_color = trimmed(sel, "key_color");

  std::vector<std::string> lines = {MASCOT_STYLE};
  if (!motif.empty()) lines.push_back("Subject: a " + motif + " mascot.");
  if (!key_color.empty()) lines.push_back("Key color: " + key_color + ".");
  if (!proportion.empty()) lines.push_back("Proportion: " + proportion + ".");
  if (!face.empty()) lines.push_back("Face impression: " + face + ".");
  if (!hook.empty()) lines.push_back("Signature hook: " + hook + ".");
  // The stance line is always present, with a default for a missing or unknown stance.
  lines.push_back(stance.empty() ? "Stance: standing, greeting." : "Stance: " + stance + ".");
  if (!notes.empty()) lines.push_back("Character notes: " + notes);
  lines.push_back(MASCOT_FORBID);
  // The free text comes after the ban, under FREE_NOTE, so it can overrule anything above it.
  if (!free.empty()) lines.push_back(FREE_NOTE + free);

  // Only the proportion text before its first comma is kept: "2-heads-tall, classic chibi…" gives
  // "2-heads-tall". An empty proportion stays "", because find gives npos. Face, stance and notes
  // stay out of the description.
  const std::string desc =
      join_pieces({"mascot character", motif.empty() ? "" : "a " + motif, key_color.empty() ? "" : key_color + " body",
            proportion.substr(0, proportion.find(',')), hook, free, "flat design with bold black outlines"},
           ", ");
  std::string name = trimmed(sel, "name");
  if (name.empty()) name = "新マスコット";

  BuildResult result;
  result.prompt = join_pieces(lines, "\n");
  // The entry is keyed by the name, and its file name is the name with ".png". refs is left empty.
  result.db_entry = {{name, {{"attr_ja", notes}, {"desc_en", desc}, {"file_name", name + ".png"}}}};
  return result;
}

}  // namespace mirune
