/*
 * Turns request bodies and their JSON fields into values handlers can use, and splits URL paths
 * into decoded names. Every failure here throws RequestError, never another exception type.
 */
#include "http/request.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/text.h"

namespace mirune {

Json json_body(const HttpRequest& request) {
  // Checked before the empty test: the reader leaves the body empty on a bad length, which would
  // otherwise give {}.
  if (request.bad_length) throw RequestError("Content-Length が整数ではありません");
  if (request.body.empty()) return Json::object();
  Json value;
  try {
    value = parse_outside_json(request.body);
  } catch (const Json::exception& e) {
    throw RequestError(std::string("本文を JSON として読めません：") + e.what());
  } catch (const JsonTooDeep& e) {
    throw RequestError(std::string("本文を JSON として読めません：") + e.what());
  }
  if (!value.is_object()) throw RequestError("本文が JSON のオブジェクトではありません");
  return value;
}

long long to_whole_number(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<long long>();
  // Unsigned values above LLONG_MAX clamp to LLONG_MAX, e.g. 2^64-1.
  if (value.is_number_unsigned()) {
    const auto v = value.get<unsigned long long>();
    constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    return static_cast<long long>(std::min(v, kMax));
  }
  if (value.is_number_float()) {
    const double d = std::trunc(value.get<double>());
    if (!std::isfinite(d)) throw RequestError("整数にできない数です");
    // ±9.2e18 lies just inside long long's range (about ±9.22e18), so the cast below never
    // overflows; 1e19 gives LLONG_MAX.
    if (d <= -9.2e18) return std::numeric_limits<long long>::min();
    if (d >= 9.2e18) return std::numeric_limits<long long>::max();
    return static_cast<long long>(d);
  }
  if (value.is_string()) {
    const std::string text = trim(value.get<std::string>());
    std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (i >= text.size()) throw RequestError("整数ではありません：" + value.get<std::string>());
    long long magnitude = 0;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c < '0' || c > '9') throw RequestError("整数ではありません：" + value.get<std::string>());
      // Beyond the range of long long the value saturates: callers clamp it anyway.
      if (magnitude <= (std::numeric_limits<long long>::max() - 9) / 10) magnitude = magnitude * 10 + (c - '0');
      else magnitude = std::numeric_limits<long long>::max();
    }
    // text[0] exists: an empty or sign-only text was already refused above.
    return text[0] == '-' ? -magnitude : magnitude;
  }
  throw RequestError("整数にできない値です：" + value.dump());
}

std::string text_field(const Json& obj, const std::string& key) {
  if (!obj.is_object()) return "";
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it, as in "%zz" or a trailing "%4", is kept as it stands.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  // Decoding to bytes first, then UTF-8, means a lone "%E3" becomes U+FFFD.
  return decode_utf8_lossy(bytes);
}

std::optional<std::vector<std::string>> url_path_names(std::string_view path) {
  // Anything from the first '?' or '#' on is dropped before splitting.
  path = path.substr(0, path.find_first_of("?#"));
  std::vector<std::string> names;
  if (path.empty()) return names;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    // Split first, decoded after: "a/b%2Fc" gives "a" and "b%2Fc", which decodes to "b/c" and is
    // refused. A leading, trailing or doubled '/' makes an empty piece and is refused too.
    std::string name = percent_decode(path.substr(start, end - start));
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
      return std::nullopt;
    names.push_back(std::move(name));
    if (end == path.size()) return names;
    start = end + 1;
  }
}

}  // namespace mirune
