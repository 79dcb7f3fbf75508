// The one JSON vocabulary of the program: nlohmann's ordered_json (keys keep
// their insertion order) and the two ways we write it: compact with ", " and
// ": " separators for HTTP replies, indented by two for the files we save.
// Non-ASCII text is always written as it is. Thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace mirune {

using Json = nlohmann::ordered_json;

// {"a": 1, "b": [1, 2]}: one line, a blank after each comma and colon.
std::string dump_compact(const Json& value);

// Indented by two spaces, one member per line, [] and {} for empty
// containers, no line break after the last bracket.
std::string dump_pretty(const Json& value);

// True for the values that count as "no": null, false, 0, "", [] and {}.
bool is_empty_value(const Json& value);

}  // namespace mirune
