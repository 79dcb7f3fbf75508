#include "service/recipe_api.h"

#include <re2/re2.h>

#include <chrono>
#include <filesystem>

#include "common/files.h"
#include "http/request.h"
#include "recipe/cast_plan.h"
#include "recipe/cast_reroll.h"
#include "recipe/parts.h"
#include "recipe/prompt.h"

namespace mirune {
namespace {

// The gender of a part-list request: the first "gender=" followed by word
// characters anywhere in the raw target; word characters are Unicode letters,
// digits and "_". Only "male" and "mascot" are taken over.
std::string requested_gender(const std::string& target) {
  static const RE2 pattern("gender=([\\p{L}\\p{N}_]+)");
  std::string value;
  if (RE2::PartialMatch(target, pattern, &value) && (value == "male" || value == "mascot")) return value;
  return "female";
}

Json without_empty_values(const Json& fixed) {
  Json kept = Json::object();
  for (const auto& [key, value] : fixed.items()) {
    if (!is_empty_value(value)) kept[key] = value;
  }
  return kept;
}

// The fixed parts of a plan request: absent or null is none; any other value
// that is no object is a bad field like a bad count.
Json fixed_parts(const Json& body) {
  auto fixed = body.find("fixed");
  if (fixed == body.end() || fixed->is_null()) return Json::object();
  if (!fixed->is_object()) throw RequestError("fixed はオブジェクトで指定してください");
  return without_empty_values(*fixed);
}

long long plan_seed(const Json& body) {
  auto it = body.find("seed");
  // An absent, null, zero, false or empty-text seed: the current time in
  // seconds. An empty list or object is no seed at all and fails below.
  const bool none = it == body.end() || (is_empty_value(*it) && !it->is_array() && !it->is_object());
  if (none) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(now).count();
  }
  return to_whole_number(*it);
}

// The thumbnails preloaded with the page: about what the first screen of a
// large window shows (the women's first three catalog parts hold twelve).
constexpr std::size_t kFirstScreenThumbs = 12;

// Text made safe inside a double-quoted HTML attribute.
std::string attribute_text(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// JSON that cannot end the script block it sits in: every "<" (only ever
// inside a string) as its \u escape.
std::string script_json(const Json& value) {
  std::string out;
  for (const char c : value.dump()) {
    if (c == '<') out += "\\u003c";
    else out += c;
  }
  return out;
}

}  // namespace

HttpReply api_parts(const HttpRequest& request) { return json_reply(parts(requested_gender(request.target))); }

std::string with_first_screen(std::string page) {
  const std::size_t at = page.find(FIRST_SCREEN_MARK);
  if (at == std::string::npos) return page;
  const Json list = parts("female");
  std::string block = "<script id=\"first-parts\" type=\"application/json\">" + script_json(list) + "</script>";
  std::size_t preloaded = 0;
  for (const Json& part : list) {
    for (const Json& item : part.value("items", Json::array())) {
      if (preloaded == kFirstScreenThumbs || !item.contains("thumb") || !item["thumb"].is_string()) continue;
      block += "\n<link rel=\"preload\" as=\"image\" fetchpriority=\"high\" href=\"" +
               attribute_text(item["thumb"].get<std::string>()) + "\">";
      ++preloaded;
    }
  }
  page.replace(at, FIRST_SCREEN_MARK.size(), block);
  return page;
}

HttpReply api_preview(const HttpRequest& request) {
  const BuildResult result = build(json_body(request));
  Json refs = Json::array();
  for (const std::string& path : result.refs) refs.push_back(path_utf8(utf8_path(path).filename()));
  return json_reply({{"prompt", result.prompt}, {"refs", refs}});
}

HttpReply api_cast_plan(const HttpRequest& request) {
  const Json body = json_body(request);
  auto count = body.find("count");
  // Converted here so that a bad count fails like every other bad field.
  const long long n = count == body.end() ? 5 : to_whole_number(*count);
  const std::vector<Json> members = plan_cast(fixed_parts(body), Json(n), plan_seed(body));
  Json labels = Json::array();
  for (const Json& member : members) labels.push_back(describe(member));
  return json_reply({{"members", members}, {"labels", labels}});
}

HttpReply api_cast_reroll(const HttpRequest& request) {
  const Json body = json_body(request);
  auto members = body.find("members");
  if (members == body.end() || !members->is_array()) throw RequestError("members は配列で指定してください");
  std::vector<Json> cast;
  for (const Json& member : *members) {
    if (!member.is_object()) throw RequestError("members の各要素はオブジェクトで指定してください");
    cast.push_back(member);
  }
  auto index = body.find("index");
  const long long at = index == body.end() ? -1 : to_whole_number(*index);
  try {
    if (at < 0) throw std::invalid_argument("振り直す人の番号が配役の外です");
    const Json member = reroll_member(fixed_parts(body), cast, static_cast<size_t>(at), plan_seed(body));
    return json_reply({{"member", member}, {"labels", describe(member)}});
  } catch (const std::invalid_argument& e) {
    return error_reply(e.what(), 400);
  }
}

}  // namespace mirune
