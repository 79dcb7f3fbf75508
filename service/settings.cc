// The output root and settings.json. ROOTS_LOCK is held from reading the
// settings to registering a root, and around every read of USED_ROOTS; no
// other lock is ever taken while it is held.
#include "service/settings.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

#include "common/failure_text.h"
#include "common/text.h"
#include "http/request.h"
#include "platform/env.h"
#include "platform/file_below.h"
#include "platform/replace_file.h"
#include "platform/text_file.h"

namespace mirune {
namespace {

struct SettingsState {
  fs::path default_out;
  fs::path settings_file;
  std::vector<fs::path> used_roots;  // resolved; each at most once
  bool ready = false;
};

std::mutex& ROOTS_LOCK() {
  static std::mutex m;
  return m;
}

// Guarded by ROOTS_LOCK (default_out and settings_file are fixed at start).
SettingsState& state() {
  static SettingsState s;
  return s;
}

void ensure_ready_locked() {
  SettingsState& s = state();
  if (s.ready) return;
  s.default_out = default_out_dir();
  s.settings_file = settings_file();
  s.ready = true;
}

// Absolute, symbolic links followed, "." and ".." taken out; parts that do
// not exist stay as written.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  fs::path out = fs::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : out;
}

// The stored form of a path: no trailing separator, no repeated separators,
// no "." parts (".." is kept, as the user wrote it).
fs::path normal_form(const fs::path& p) {
  fs::path preferred = p;
  preferred.make_preferred();
  fs::path out;
  for (const auto& part : preferred) {
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  return out.empty() ? p : out;
}

bool same_name(const fs::path& a, const fs::path& b) {
  if (!IS_WIN) return a == b;
  return lower(path_utf8(a)) == lower(path_utf8(b));
}

// True when `p` is `root` or lies below it, compared part by part.
bool within(const fs::path& p, const fs::path& root) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // a trailing separator of the root
    if (pi == p.end() || !same_name(*pi, *ri)) return false;
  }
  return true;
}

void register_root_locked(const fs::path& folder) {
  const fs::path r = resolved(folder);
  auto& roots = state().used_roots;
  for (const auto& existing : roots) {
    if (existing == r) return;
  }
  roots.push_back(r);
}

Json load_settings_locked() {
  std::ifstream in(state().settings_file, std::ios::binary);
  if (!in) return Json::object();
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();
  if (decode_utf8_lossy(text) != text) return Json::object();
  try {
    Json value = Json::parse(text);
    return value.is_object() ? value : Json::object();
  } catch (const Json::exception&) {
    return Json::object();
  }
}

// Replaces settings.json whole (replace_file), so that a reader never sees
// half a file and a failed write leaves the old one intact.
void write_settings_locked(const Json& settings) {
  replace_file(state().settings_file, with_platform_line_ends(dump_pretty(settings)));
}

constexpr char CONTROL_CHARACTER_MESSAGE[] =
    "フォルダの名前に使えない文字（改行などの制御文字）が入っています。フォルダを選び直してください";

// A folder path typed by the user: no control character (a NUL would cut
// the path short for the system, a line break is no part of any folder's
// name).
bool has_control_character(const std::string& path) {
  return std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::vector<fs::path> used_roots_copy() {
  std::lock_guard<std::mutex> lock(ROOTS_LOCK());
  ensure_ready_locked();
  return state().used_roots;
}

}  // namespace

void init_settings() {
  std::lock_guard<std::mutex> lock(ROOTS_LOCK());
  SettingsState& s = state();
  s.ready = false;
  s.used_roots.clear();
  ensure_ready_locked();
}

const fs::path& DEFAULT_OUT() {
  std::lock_guard<std::mutex> lock(ROOTS_LOCK());
  ensure_ready_locked();
  return state().default_out;
}

Json load_settings() {
  std::lock_guard<std::mutex> lock(ROOTS_LOCK());
  ensure_ready_locked();
  return load_settings_locked();
}

fs::path out_root() {
  std::lock_guard<std::mutex> lock(ROOTS_LOCK());
  ensure_ready_locked();
  const Json settings = load_settings_locked();
  fs::path folder = state().default_out;
  if (auto it = settings.find("out_dir"); it != settings.end() && it->is_string() && !it->get<std::string>().empty())
    folder = normal_form(expand_home(it->get<std::string>()));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder)) {
    // The configured folder cannot be used now; the setting stays, so the
    // next call tries it again.
    folder = state().default_out;
    fs::create_directories(folder);  // a failure here goes to the caller
  }
  register_root_locked(folder);
  return folder;
}

fs::path set_out_root(const std::string& path) {
  std::lock_guard<std::mutex> lock(ROOTS_LOCK());
  ensure_ready_locked();
  if (has_control_character(path)) throw std::runtime_error(CONTROL_CHARACTER_MESSAGE);
  const fs::path folder = normal_form(expand_home(path));
  if (!folder.is_absolute()) throw std::runtime_error("保存先はフルパスで指定してください");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder))
    throw std::runtime_error("フォルダーを作れません：" + path_utf8(folder) +
                             "（途中にファイルがあるか、書き込む権限がありません）");
  Json settings = load_settings_locked();
  settings["out_dir"] = path_utf8(folder);
  write_settings_locked(settings);
  register_root_locked(folder);
  return folder;
}

std::vector<fs::path> used_roots() { return used_roots_copy(); }

bool inside_roots(const fs::path& p) {
  const fs::path target = resolved(p);
  for (const auto& root : used_roots_copy()) {
    if (within(target, root)) return true;
  }
  return false;
}

HttpReply api_settings(const HttpRequest&) {
  Json reply = Json::object();
  reply["out_dir"] = path_utf8(out_root());
  reply["default_out_dir"] = path_utf8(DEFAULT_OUT());
  return json_reply(reply);
}

HttpReply api_settings_reset(const HttpRequest&) {
  try {
    return json_reply({{"out_dir", path_utf8(set_out_root(path_utf8(DEFAULT_OUT())))}});
  } catch (const std::exception& e) {
    return error_reply("保存先を元に戻せませんでした：" + failure_text(e), 500);
  }
}

HttpReply api_settings_set(const HttpRequest& request) {
  // White space around a pasted path is dropped; a control character inside it is refused.
  const std::string path = trim(text_field(json_body(request), "path"));
  if (has_control_character(path))
    return error_reply(std::string("保存先を変えられませんでした：") + CONTROL_CHARACTER_MESSAGE, 400);
  if (path.empty()) return error_reply("保存先を変えられませんでした：保存先のフォルダを入力してください", 400);
  try {
    return json_reply({{"out_dir", path_utf8(set_out_root(path))}});
  } catch (const std::exception& e) {
    return error_reply("保存先を変えられませんでした：" + failure_text(e), 400);
  }
}

HttpReply api_files(const HttpRequest& request) {
  static const std::string prefix = "/files/";
  // One rule for every path below a root: no "..", ".", empty or encoded
  // separator piece, and a NUL (which would cut the name short) refused.
  const std::optional<std::vector<std::string>> names =
      url_path_names(std::string_view(request.target).substr(prefix.size()));
  if (!names || names->empty()) return error_reply("見つかりません", 404);
  // The file is sent from the very handle that was checked, a piece at a
  // time: no link below the root is followed, so nothing outside it can be
  // swapped in, and however large it is no reply holds it whole.
  for (const auto& root : used_roots_copy()) {
    FileBelow found = open_file_below(root, *names);
    if (found.kind != FileBelow::Kind::kFile) continue;
    HttpReply reply;
    reply.content_type = "image/png";
    reply.file = std::move(found.file);
    return reply;
  }
  return error_reply("見つかりません", 404);
}

}  // namespace mirune
