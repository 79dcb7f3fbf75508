/*
 * Builds the part lists that the page shows for women, men and mascots, and describe(), which maps
 * a selection to those lists' Japanese labels. For people, WOMEN or MEN fixes the order. Style
 * items come from the style presets, colour parts from _swatches, and the rest from the gender's
 * table, with thumbnails named by position. describe rebuilds the list for the selection's gender
 * and searches it, so both always agree.
 */
#include "recipe/parts.h"

#include <string_view>

#include "recipe/catalog.h"
#include "recipe/mascot.h"
#include "recipe/tables.h"

namespace mirune {
namespace {

// kind "catalog" items get pictures, "swatch" items get colours, and "choice" items get a null
// thumbnail.
struct PartSpec {
  const char* id;
  const char* label;
  const char* kind;
};

// The page shows parts in this order, and describe's entries follow the list. bangs exists only
// for women, facial_hair and body only for men.
constexpr PartSpec WOMEN[] = {
    {"style", "画風", "catalog"},
    {"eyes", "目の大きさ・形", "catalog"},
    {"eye_angle", "目の角度", "catalog"},
    {"eye_color", "目の色", "swatch"},
    {"hair_color", "髪の色", "swatch"},
    {"bangs", "前髪", "catalog"},
    {"hair_back", "後ろ髪・髪型", "catalog"},
    {"eyebrows", "眉", "catalog"},
    {"face_shape", "輪郭", "catalog"},
    {"expression", "表情", "choice"},
    {"age", "年齢", "catalog"},
    {"bust", "胸", "choice"},
    {"outfit", "服装", "catalog"},
};

constexpr PartSpec MEN[] = {
    {"style", "画風", "catalog"},         {"eyes", "目の大きさ・形", "catalog"},
    {"eye_angle", "目の角度", "catalog"}, {"eye_color", "目の色", "swatch"},
    {"hair_color", "髪の色", "swatch"},   {"hair_back", "髪型", "catalog"},
    {"eyebrows", "眉", "catalog"},        {"facial_hair", "ひげ", "catalog"},
    {"face_shape", "輪郭", "catalog"},    {"expression", "表情", "choice"},
    {"age", "年齢", "catalog"},           {"body", "体型", "catalog"},
    {"outfit", "服装", "catalog"},
};

const std::string STYLE_NOTE = "目カタログを添付できるのは ";

// Items follow the presets' order, each labelled as key plus its ja: "C" with 標準 gives "C 標準". It
// throws RecipeError when the presets object is missing or a preset lacks ja. Only this part
// carries required, default and note.
Json style_part(bool male) {
  const std::string prefix = male ? "thumbs/m_style_" : "thumbs/style_";
  Json items = Json::array();
  const Json& styles = STY();
  if (!styles.is_object() || !styles.contains("presets") || !styles["presets"].is_object()) {
    throw RecipeError("styles.yaml に「presets」がありません");
  }
  const Json& presets = styles["presets"];
  for (const auto& [key, preset] : presets.items()) {
    if (!preset.is_object() || !preset.contains("ja")) {
      throw RecipeError("画風「" + key + "」に「ja」がありません");
    }
    items.push_back({{"id", key}, {"ja", key + " " + text_form(preset["ja"])}, {"thumb", prefix + key + ".jpg"}});
  }
  return {{"id", "style"},
          {"label", "画風"},
          {"kind", "catalog"},
          {"required", true},
          {"default", "C"},
          {"items", items},
          {"note", STYLE_NOTE + (male ? "C（A・B・Dは文字だけ）" : "C・D（A・Bは文字だけ）")}};
}

// Men's pictures carry "m_" only for the parts that have a men's table; the
// men's eye angles share the women's pictures.
std::string thumb_prefix(std::string_view part, bool male) {
  // A men's table is what earns the "m_" prefix. eye_angle has none, so both genders use
  // thumbs/eye_angle_N.jpg.
  const bool own_pictures = male && male_table(part) != nullptr;
  return std::string("thumbs/") + (own_pictures ? "m_" : "") + std::string(part) + "_";
}

Json table_part(const PartSpec& shape, bool male) {
  const bool pictures = std::string_view(shape.kind) == "catalog";
  const std::string prefix = thumb_prefix(shape.id, male);
  Json items = Json::array();
  int position = 0;
  for (const PartRow& row : _table(shape.id, male ? "male" : "female")) {
    ++position;
    // Position is 1-based, so the tenth outfit row gives …_10.jpg. Choice parts get null instead
    // of a path.
    Json thumb = pictures ? Json(prefix + std::to_string(position) + ".jpg") : Json(nullptr);
    items.push_back({{"id", row.id}, {"ja", row.ja}, {"thumb", thumb}});
  }
  return {{"id", shape.id}, {"label", shape.label}, {"kind", shape.kind}, {"items", items}};
}

Json person_parts(bool male) {
  Json list = Json::array();
  for (const PartSpec& shape : male ? MEN : WOMEN) {
    const std::string_view id = shape.id;
    // Style is matched by id before the kind test, because it is a catalog part with its own
    // builder.
    if (id == "style") {
      list.push_back(style_part(male));
    } else if (std::string_view(shape.kind) == "swatch") {
      list.push_back({{"id", shape.id}, {"label", shape.label}, {"kind", shape.kind}, {"items", _swatches(id)}});
    } else {
      list.push_back(table_part(shape, male));
    }
  }
  return list;
}

}  // namespace

Json parts(const std::string& gender) {
  // Both ids are compared exactly, so "Male" or "" gets the women's list.
  if (gender == "mascot") return parts_mascot();
  return person_parts(gender == "male");
}

Json describe(const Json& sel) {
  std::string gender = sel_text(sel, "gender");
  if (gender.empty()) gender = "female";
  Json labels = Json::object();
  for (const Json& part : parts(gender)) {
    const std::string& id = part["id"].get_ref<const std::string&>();
    // A non-string value, such as the number 3, matches nothing. Its part then gets "".
    const Json* value = sel.is_object() && sel.contains(id) ? &sel[id] : nullptr;
    std::string label;
    if (value && value->is_string()) {
      for (const Json& item : part["items"]) {
        // Json equality without trimming: " 10s" does not match "10s".
        if (item["id"] == *value) {
          label = item["ja"].get<std::string>();
          break;
        }
      }
    }
    // Every listed part gets an entry. Selected keys outside the list, such as bangs for a man,
    // are dropped.
    labels[id] = label;
  }
  return labels;
}

}  // namespace mirune
