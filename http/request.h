// Reading request bodies and converting their fields. A failure here throws
// RequestError, which the request is answered 400 with (routes.h).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "http/http_server.h"

namespace mirune {

struct RequestError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The body as a JSON object: no bytes give {}; text that is not JSON or a
// value that is not an object throws RequestError.
Json json_body(const HttpRequest& request);

// A JSON value made a whole number: numbers cut toward zero, true 1, false 0,
// a text holding a whole number in decimal; anything else throws RequestError.
// Values beyond the range of long long saturate (callers clamp them).
long long to_whole_number(const Json& value);

// The value of `key` in `obj` as text when it is a non-empty text; else "".
std::string text_field(const Json& obj, const std::string& key);

// "%xx" sequences decoded, the bytes read as UTF-8 with U+FFFD for invalid
// sequences; "+" stays "+".
std::string percent_decode(std::string_view text);

// The names of a path below a root as a URL carries it (the part after
// "/files/", say): split at "/" first, then each piece decoded, so that an
// encoded separator stays inside its piece and is refused there. Nothing
// when a piece is empty, "." or "..", or holds "/", "\\" or a NUL once
// decoded; a query ("?...") is no part of the path. An empty path gives no
// names: the root itself.
std::optional<std::vector<std::string>> url_path_names(std::string_view path);

}  // namespace mirune
