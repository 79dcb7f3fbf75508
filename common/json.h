// The one JSON vocabulary of the program: nlohmann's ordered_json (keys keep
// their insertion order) and the two ways we write it: compact with ", " and
// ": " separators for HTTP replies, indented by two for the files we save.
// Non-ASCII text is always written as it is. Thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mirune {

using Json = nlohmann::ordered_json;

// {"a": 1, "b": [1, 2]}: one line, a blank after each comma and colon.
std::string dump_compact(const Json& value);

// Indented by two spaces, one member per line, [] and {} for empty
// containers, no line break after the last bracket.
std::string dump_pretty(const Json& value);

// The most levels of arrays and objects that JSON from outside may nest.
// Copying, comparing and writing a value recurse once per level, so a deeper
// value could overflow the stack of whichever thread touches it.
inline constexpr int MAX_JSON_DEPTH = 64;

struct JsonTooDeep : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses JSON text from outside: throws JsonTooDeep (before parsing) when it
// nests deeper than MAX_JSON_DEPTH, Json::exception when it is not JSON.
Json parse_outside_json(std::string_view text);

// The JSON object in outside text, or null when the text is no JSON, nests
// too deep, or holds something other than an object: for files and chunks
// that may be damaged or foreign and are then simply not read.
Json outside_object(std::string_view text);

// True for the values that count as "no": null, false, 0, "", [] and {}.
bool is_empty_value(const Json& value);

}  // namespace mirune
