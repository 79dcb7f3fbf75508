/*
 * Helpers over the Json type. dump_compact writes one line with ", " and ": " separators, and
 * dump_pretty indents by two. Both replace invalid UTF-8 instead of throwing. parse_outside_json
 * counts nesting before parsing, and outside_object reduces any result that is not an object, or
 * any failure, to null.
 */
#include "common/json.h"

namespace mirune {
namespace {

// Recurses once per nesting level. {"a":[1,2]} becomes {"a": [1, 2]}.
void write_compact(const Json& value, std::string& out) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ", ";
      first = false;
      // The key goes through Json(key).dump so it is escaped exactly like a string value.
      out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
      out += ": ";
      write_compact(member, out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& member : value) {
      if (!first) out += ", ";
      first = false;
      write_compact(member, out);
    }
    out += ']';
  } else {
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

std::string dump_compact(const Json& value) {
  std::string out;
  write_compact(value, out);
  return out;
}

std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

// null, false, 0, 0.0, "", [] and {} count as empty. Any other kind of value does not.
bool is_empty_value(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number_integer() || value.is_number_unsigned()) return value.get<long long>() == 0;
  if (value.is_number_float()) return value.get<double>() == 0.0;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return value.empty();
  return false;
}

Json parse_outside_json(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // A backslash skips the next character, so an escaped quote does not end the string.
      // Brackets inside strings are never counted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The limit is on brackets open at once. One "[" past MAX_JSON_DEPTH throws JsonTooDeep
      // before Json::parse is ever reached.
      if (++depth > MAX_JSON_DEPTH)
        throw JsonTooDeep("JSON の入れ子が深すぎます（" + std::to_string(MAX_JSON_DEPTH) + " 段まで）");
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return Json::parse(text);
}

Json outside_object(std::string_view text) {
  try {
    Json value = parse_outside_json(text);
    // Valid JSON that is not an object, a parse failure and too-deep input all give null, so the
    // caller cannot tell them apart.
    return value.is_object() ? value : Json();
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace mirune
