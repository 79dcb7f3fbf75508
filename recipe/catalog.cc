/*
 * Holds the loaded part catalogue and style documents in one function-local static and builds part
 * tables, English phrases, colour swatches and style words from them. load_recipe_data fills that
 * static; CAT and STY throw RecipeError until it has run, so every lookup here needs it first.
 * Lookups go through need, which throws a Japanese RecipeError naming the missing key and where it
 * was sought. For the parts they cover, the built-in men's and shared tables take precedence over
 * the catalogue's items.
 */
#include "recipe/catalog.h"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/files.h"

namespace mirune {
namespace {

// loaded is set only after both documents have been parsed and stored, and CAT and STY check it.
struct RecipeData {
  bool loaded = false;
  std::filesystem::path root;
  Json catalog;
  Json styles;
};

// Written once by load_recipe_data before other threads start; read-only after.
RecipeData& data() {
  static RecipeData instance;
  return instance;
}

// Every YAML scalar becomes a JSON string, so numbers and booleans in the files come out as text;
// a non-scalar map key becomes its dumped YAML text, a later duplicate key overwrites an earlier
// one, and null or undefined nodes become JSON null.
Json to_json(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Scalar:
      return node.Scalar();
    case YAML::NodeType::Sequence: {
      Json list = Json::array();
      for (const YAML::Node& item : node) list.push_back(to_json(item));
      return list;
    }
    case YAML::NodeType::Map: {
      Json object = Json::object();
      for (const auto& entry : node) {
        const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : YAML::Dump(entry.first);
        object[key] = to_json(entry.second);
      }
      return object;
    }
    default:
      return nullptr;
  }
}

bool is_colour_part(std::string_view part) { return part == "hair_color" || part == "eye_color"; }

// Only these three parts have shared built-in tables; nullptr sends callers on to the men's table
// or the catalogue.
const PartTable* shared_table(std::string_view part) {
  if (part == "eye_angle") return &EYE_ANGLE;
  if (part == "face_shape") return &FACE_SHAPE;
  if (part == "expression") return &EXPRESSION;
  return nullptr;
}

// obj[key], or a RecipeError that names the key and where it was looked for.
const Json& need(const Json& obj, std::string_view key, std::string_view where) {
  if (obj.is_object()) {
    auto it = obj.find(std::string(key));
    if (it != obj.end()) return *it;
  }
  // A blank between a file or key name and the Japanese particle reads better.
  const bool ascii_end = !where.empty() && static_cast<unsigned char>(where.back()) < 0x80;
  throw RecipeError(std::string(where) + (ascii_end ? " " : "") + "に「" + std::string(key) + "」がありません");
}

// The `items` of one catalogue part; null items count as none.
const Json& catalog_items(std::string_view part) {
  static const Json no_items = Json::object();
  const Json& parts = need(CAT(), "parts", "character_catalog.yaml");
  const Json& record = need(parts, part, "character_catalog.yaml の parts");
  const Json& items = need(record, "items", "character_catalog.yaml の " + std::string(part));
  if (items.is_null()) return no_items;
  if (!items.is_object()) {
    throw RecipeError("character_catalog.yaml の " + std::string(part) + " の items が対応表になっていません");
  }
  return items;
}

// The label passes through text_form, so a numeric label becomes its digits and a list or boolean
// label becomes "".
std::string item_text(const Json& item, std::string_view part, std::string_view id, std::string_view key) {
  return text_form(need(item, key, "character_catalog.yaml の " + std::string(part) + " の " + std::string(id)));
}

}  // namespace

// Reads the whole file in binary, then parses; a YAML parse error becomes a runtime_error naming
// the path, and an unreadable file reports strerror(errno).
Json _load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("ファイルを読めません: " + path_utf8(path) + "（" + std::strerror(errno) + "）");
  }
  std::ostringstream text;
  text << in.rdbuf();
  try {
    return to_json(YAML::Load(text.str()));
  } catch (const YAML::Exception& e) {
    throw std::runtime_error("YAML を読めません: " + path_utf8(path) + ": " + e.what());
  }
}

// Both files are parsed into locals before anything is stored, so a failure in either leaves the
// earlier state (loaded or not) untouched.
void load_recipe_data(const std::filesystem::path& root) {
  Json cat = _load(root / "character_catalog.yaml");
  Json sty = _load(root / "app" / "styles.yaml");
  RecipeData& d = data();
  d.root = root;
  d.catalog = std::move(cat);
  d.styles = std::move(sty);
  d.loaded = true;
}

const std::filesystem::path& recipe_root() { return data().root; }

const Json& CAT() {
  if (!data().loaded) throw RecipeError("部品カタログがまだ読み込まれていません");
  return data().catalog;
}

const Json& STY() {
  if (!data().loaded) throw RecipeError("画風の設定がまだ読み込まれていません");
  return data().styles;
}

std::string text_form(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  return "";
}

std::string sel_text(const Json& sel, std::string_view key) {
  if (!sel.is_object()) return "";
  auto it = sel.find(std::string(key));
  return it == sel.end() ? "" : text_form(*it);
}

// One row per catalogue item in its iteration order, with the key as id; an item lacking ja or en
// throws RecipeError naming the part and id.
PartTable _gem(std::string_view part) {
  PartTable table;
  for (const auto& [id, item] : catalog_items(part).items()) {
    table.push_back({id, item_text(item, part, id, "ja"), item_text(item, part, id, "en")});
  }
  return table;
}

// Returns a copy; only the exact text "male" selects the men's table, so "Male" or "mascot" fall
// through to shared or catalogue tables.
PartTable _table(std::string_view part, std::string_view gender) {
  if (gender == "male") {
    if (const PartTable* men = male_table(part)) return *men;
  }
  if (const PartTable* shared = shared_table(part)) return *shared;
  return _gem(part);
}

// An empty id gives "". A colour that is no catalogue id is returned as written, untrimmed. Gender
// gating happens after the colour check, so colours are never blanked by gender.
std::string _en(std::string_view part, const Json& value, std::string_view gender) {
  const std::string id = text_form(value);
  if (id.empty()) return "";
  if (is_colour_part(part)) {
    const Json& items = catalog_items(part);
    auto it = items.find(id);
    return it == items.end() ? id : item_text(*it, part, id, "en");
  }
  const bool male = gender == "male";
  // Men write no bangs or bust phrase; anyone not exactly "male" writes no facial_hair or body
  // phrase.
  if (male && (part == "bangs" || part == "bust")) return "";
  if (!male && (part == "facial_hair" || part == "body")) return "";
  // Looked up without copying a table: this runs fourteen times per build.
  const PartTable* builtin = male ? male_table(part) : nullptr;
  if (!builtin) builtin = shared_table(part);
  // An id missing from a built-in table gives "" rather than an error, and the catalogue is never
  // consulted for that part.
  if (builtin) {
    const PartRow* row = find_row(*builtin, id);
    return row ? row->en : "";
  }
  const Json& items = catalog_items(part);
  auto it = items.find(id);
  // An unknown id gives "", but a known item without an en label throws through item_text.
  return it == items.end() ? "" : item_text(*it, part, id, "en");
}

// Patches follow catalogue order; the last swatch with a matching id sets the colour, and an id
// with no swatch stays grey "#888".
Json _swatches(std::string_view part) {
  const SwatchTable& colours = swatch_table(part);
  Json patches = Json::array();
  for (const PartRow& row : _gem(part)) {
    std::string colour = "#888";
    for (const Swatch& swatch : colours) {
      if (swatch.id == row.id) colour = swatch.color;
    }
    patches.push_back({{"id", row.id}, {"ja", row.ja}, {"color", colour}});
  }
  return patches;
}

// For each axis in styles.yaml order, the preset names a level, and that level's words are
// appended; with axes era then line, and levels "modern" and "clean", the result is "modern,
// clean". A preset lacking any axis, or a level missing from an axis, throws.
std::string _style_words(std::string_view preset) {
  const Json& presets = need(STY(), "presets", "styles.yaml");
  auto found = presets.is_object() ? presets.find(std::string(preset)) : presets.end();
  if (!presets.is_object() || found == presets.end()) {
    throw RecipeError("画風「" + std::string(preset) + "」はありません");
  }
  const Json& axes = need(STY(), "axes", "styles.yaml");
  if (!axes.is_object()) throw RecipeError("styles.yaml の axes が対応表になっていません");
  std::string words;
  bool first = true;
  for (const auto& [axis, record] : axes.items()) {
    const std::string level = text_form(need(*found, axis, "画風「" + std::string(preset) + "」"));
    const Json& levels = need(record, "levels", "styles.yaml の " + axis);
    if (!first) words += ", ";
    first = false;
    words += text_form(need(levels, level, "styles.yaml の " + axis + " の levels"));
  }
  return words;
}

}  // namespace mirune
