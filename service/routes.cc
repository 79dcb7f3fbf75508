#include "service/routes.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "common/text.h"
#include "engines/engine.h"
#include "http/request.h"
#include "platform/env.h"
#include "platform/file_below.h"
#include "service/discard.h"
#include "service/chooser.h"
#include "service/derive.h"
#include "service/jobs_api.h"
#include "service/limit_wait.h"
#include "service/presets_api.h"
#include "service/quota_api.h"
#include "service/recipe_api.h"
#include "service/redo.h"
#include "service/results_api.h"
#include "service/service_state.h"
#include "service/settings.h"
#include "service/setup_check.h"

namespace mirune {
namespace {

bool begins_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

HttpReply not_found() { return error_reply("見つかりません", 404); }

HttpReply api_engines(const HttpRequest&) { return json_reply(engines()); }

using Endpoint = HttpReply (*)(const HttpRequest&);

struct Route {
  std::string_view target;
  bool exact;  // equals the whole target, or begins with it
  Endpoint endpoint;
};

// In table order; the first match answers. A GET target that matches none
// falls through to the static files.
const Route kGetRoutes[] = {
    {"/api/parts", false, api_parts},      {"/api/quota", false, api_quota},
    {"/api/engines", true, api_engines},   {"/api/job/", false, api_job},
    {"/api/settings", true, api_settings}, {"/files/", false, api_files},
    {"/api/jobs", true, api_jobs},         {"/api/history", false, api_history},
    {"/api/small/", false, api_small},     {"/api/favourite?", false, api_favourite_marks},
    {"/api/setup", true, api_setup},       {"/api/presets", true, api_presets},
    {"/api/limit", true, api_limit_state},
};

const Route kPostRoutes[] = {
    {"/api/settings/choose", true, api_settings_choose},
    {"/api/settings/reset", true, api_settings_reset},
    {"/api/settings/set", true, api_settings_set},
    {"/api/settings/limit", true, api_settings_limit},
    {"/api/limit", true, api_limit},
    {"/api/open", true, api_open},
    {"/api/preview", true, api_preview},
    {"/api/generate", true, api_generate},
    {"/api/cast/plan", true, api_cast_plan},
    {"/api/cast/reroll", true, api_cast_reroll},
    {"/api/cast/generate", true, api_cast_generate},
    {"/api/stop", true, api_stop},
    {"/api/favourite", true, api_favourite},
    {"/api/history/delete", true, api_discard},
    {"/api/recipe/picture", true, api_picture_recipe},
    {"/api/derive", true, api_derive},
    {"/api/derive/preview", true, api_derive_preview},
    {"/api/presets", true, api_presets_save},
    {"/api/presets/delete", true, api_presets_delete},
    {"/api/redo", true, api_redo},
};

const Route* match(const Route* begin, const Route* end, const std::string& target) {
  for (const Route* r = begin; r != end; ++r) {
    if (r->exact ? target == r->target : begins_with(target, r->target)) return r;
  }
  return nullptr;
}

// A request that another site must neither cause nor read: every POST (and
// any other method but GET and HEAD), and every read of the API or of the
// output folder (a page elsewhere could embed them, or probe what is there).
// The page itself and its static files stay open to a link from anywhere.
bool guarded(const HttpRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") return true;
  return begins_with(request.target, "/api/") || begins_with(request.target, "/files/");
}

// Sent by another page: its Origin is not ours, or the browser says that the
// request crossed sites (an <img> or a link carries no Origin, but
// Sec-Fetch-Site). No Origin and no Sec-Fetch-Site: a program, not a page.
bool from_another_site(const HttpRequest& request, const std::string& port) {
  const bool has_origin = std::any_of(request.headers.begin(), request.headers.end(),
                                      [](const auto& h) { return h.first == "origin"; });
  const std::string origin = lower(request.header("origin"));
  if (has_origin && origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) return true;
  const std::string site = lower(request.header("sec-fetch-site"));
  return !site.empty() && site != "same-origin" && site != "none";
}

}  // namespace

std::unique_ptr<HttpServer> make_server(int port) { return HttpServer::bind(port, handle_request); }

std::optional<HttpReply> refuse_foreign(const HttpRequest& request) {
  const std::string port = std::to_string(request.server_port);
  const std::string host = lower(request.header("host"));
  if (host != "127.0.0.1:" + port && host != "localhost:" + port)
    return error_reply("このアドレスあての要求には応じられません（http://127.0.0.1:" + port + " から開いてください）",
                       403);
  if (!guarded(request) || !from_another_site(request, port)) return std::nullopt;
  if (request.method == "GET" || request.method == "HEAD")
    return error_reply("ほかのページからの読み出しには応じられません（ミルネの画面から開いてください）", 403);
  return error_reply("ほかのページからの操作には応じられません（ミルネの画面から操作してください）", 403);
}

std::string media_type(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html"},       {".htm", "text/html"},         {".css", "text/css"},
      {".js", "text/javascript"},   {".mjs", "text/javascript"},   {".json", "application/json"},
      {".txt", "text/plain"},       {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},      {".gif", "image/gif"},         {".webp", "image/webp"},
      {".svg", "image/svg+xml"},    {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},       {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
      {".otf", "font/otf"},         {".xml", "text/xml"},          {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},  {".map", "application/json"},
  };
  const auto it = kTypes.find(lower(path_utf8(file.extension())));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

HttpReply static_reply(const std::string& target, bool head_only) {
  if (target.empty() || target[0] != '/') return not_found();
  // A folder's own address may end in "/" ("/more/" is "/more").
  std::string_view path = std::string_view(target).substr(1, target.find_first_of("?#") - 1);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::optional<std::vector<std::string>> asked = url_path_names(path);
  if (!asked) return not_found();
  std::vector<std::string> names = std::move(*asked);
  FileBelow found = open_file_below(STATIC(), names);
  if (found.kind == FileBelow::Kind::kFolder) {
    names.push_back("index.html");
    found = open_file_below(STATIC(), names);
  }
  if (found.kind != FileBelow::Kind::kFile) return not_found();
  HttpReply reply;
  reply.content_type = media_type(utf8_path(names.back()));
  reply.head_only = head_only;
  // The page itself comes with its first screen's data (recipe_api.h): small,
  // and held whole. Every other file is sent from the open file in pieces.
  const bool the_page = names.size() == 1 && names.front() == "index.html";
  if (!the_page) {
    reply.file = std::move(found.file);
    return reply;
  }
  FileBelow page = read_file_below(STATIC(), names);
  if (page.kind != FileBelow::Kind::kFile) return not_found();
  reply.body = with_first_screen(std::move(page.bytes));
  return reply;
}

namespace {

HttpReply route(const HttpRequest& request) {
  if (auto refused = refuse_foreign(request)) return *refused;
  const std::string& target = request.target;
  if (request.method == "GET") {
    if (const Route* r = match(std::begin(kGetRoutes), std::end(kGetRoutes), target)) return r->endpoint(request);
    return static_reply(target, false);
  }
  if (request.method == "POST") {
    if (const Route* r = match(std::begin(kPostRoutes), std::end(kPostRoutes), target)) return r->endpoint(request);
    return not_found();
  }
  if (request.method == "HEAD") return static_reply(target, true);
  return error_reply("この種類の要求には対応していません", 501);
}

}  // namespace

HttpReply handle_request(const HttpRequest& request) {
  try {
    return route(request);
  } catch (const RequestError& e) {
    // The request's own fault; any other failure the server answers 500.
    return error_reply("要求を読めませんでした：" + std::string(e.what()), 400);
  }
}

}  // namespace mirune
