// The output root and settings.json. ROOTS_LOCK is held from reading the
// settings to registering a root, and around every read of USED_ROOTS; no
// other lock is ever taken while it is held.
#include "service/settings.h"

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
#include "platform/folder_probe.h"
#include "platform/folder_rules.h"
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
  const fs::path r = full_path(folder);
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

// The output folder a typed or stored text names, in the form it is made and
// shown, or why it cannot be one.
OutFolder checked_folder(const std::string& text) { return check_out_folder(path_utf8(expand_home(text))); }

// Makes `folder` with its parents; false when there is no folder there after.
bool make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return fs::is_directory(folder, ec);
}

std::string cannot_make_message(const fs::path& folder) {
  return "フォルダーを作れません：" + path_utf8(folder) + "（途中にファイルがあるか、書き込む権限がありません）";
}

// Where results go now and, when the default stands in for a configured
// folder that cannot be used, why (empty otherwise).
struct CurrentRoot {
  fs::path folder;
  std::string problem;
};

CurrentRoot current_root_locked() {
  CurrentRoot root{state().default_out, ""};
  const Json settings = load_settings_locked();
  if (auto it = settings.find("out_dir"); it != settings.end() && it->is_string() && !it->get<std::string>().empty()) {
    const std::string& configured = it->get_ref<const std::string&>();
    const OutFolder wanted = checked_folder(configured);
    if (wanted.problem.empty() && make_folder(utf8_path(wanted.folder))) {
      root.folder = utf8_path(wanted.folder);
    } else {
      // The setting stays, so the next call tries it again: a drive plugged
      // back in is used at once.
      const std::string why = wanted.problem.empty() ? cannot_make_message(utf8_path(wanted.folder)) : wanted.problem;
      root.problem = "設定した保存先（" + configured + "）を使えないため、いまは既定の保存先に保存しています。" + why;
    }
  }
  if (root.folder == state().default_out) fs::create_directories(root.folder);  // a failure here goes to the caller
  register_root_locked(root.folder);
  return root;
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
  return current_root_locked().folder;
}

fs::path set_out_root(const std::string& path) {
  std::lock_guard<std::mutex> lock(ROOTS_LOCK());
  ensure_ready_locked();
  const OutFolder wanted = checked_folder(path);
  if (!wanted.problem.empty()) throw std::runtime_error(wanted.problem);
  const fs::path folder = utf8_path(wanted.folder);
  if (!make_folder(folder)) throw std::runtime_error(cannot_make_message(folder));
  // A folder that is there may still take no file (/proc, a read-only
  // drive): tried now, so that the first job does not find out.
  if (const std::string why = write_probe_problem(folder); !why.empty())
    throw std::runtime_error("このフォルダにはファイルを書き込めません：" + path_utf8(folder) + "（" + why + "）");
  Json settings = load_settings_locked();
  settings["out_dir"] = wanted.folder;
  write_settings_locked(settings);
  register_root_locked(folder);
  return folder;
}

std::vector<fs::path> used_roots() { return used_roots_copy(); }

bool inside_roots(const fs::path& p) {
  const fs::path target = full_path(p);
  for (const auto& root : used_roots_copy()) {
    if (within(target, root)) return true;
  }
  return false;
}

HttpReply api_settings(const HttpRequest&) {
  CurrentRoot root;
  {
    std::lock_guard<std::mutex> lock(ROOTS_LOCK());
    ensure_ready_locked();
    root = current_root_locked();
  }
  Json reply = Json::object();
  reply["out_dir"] = path_utf8(root.folder);
  reply["default_out_dir"] = path_utf8(DEFAULT_OUT());
  reply["out_dir_example"] = std::string(EXAMPLE_OUT_FOLDER);
  if (!root.problem.empty()) reply["out_dir_problem"] = root.problem;
  reply["wait_at_limit"] = wait_at_limit();
  return json_reply(reply);
}

bool wait_at_limit() {
  const Json settings = load_settings();
  const auto it = settings.find("wait_at_limit");
  return it == settings.end() || !it->is_boolean() || it->get<bool>();
}

HttpReply api_settings_limit(const HttpRequest& request) {
  const Json body = json_body(request);
  const auto it = body.is_object() ? body.find("wait") : body.end();
  if (!body.is_object() || it == body.end() || !it->is_boolean())
    return error_reply("設定を変えられませんでした：wait には true か false を指定してください", 400);
  try {
    std::lock_guard<std::mutex> lock(ROOTS_LOCK());
    ensure_ready_locked();
    Json settings = load_settings_locked();
    settings["wait_at_limit"] = it->get<bool>();
    write_settings_locked(settings);
  } catch (const std::exception& e) {
    return error_reply("設定を保存できませんでした：" + failure_text(e), 500);
  }
  return json_reply({{"wait_at_limit", it->get<bool>()}});
}

HttpReply api_settings_reset(const HttpRequest&) {
  try {
    return json_reply({{"out_dir", path_utf8(set_out_root(path_utf8(DEFAULT_OUT())))}});
  } catch (const std::exception& e) {
    return error_reply("保存先を元に戻せませんでした：" + failure_text(e), 500);
  }
}

HttpReply api_settings_set(const HttpRequest& request) {
  // White space around a pasted path is dropped; what is inside it is for the folder rules.
  const std::string path = trim(text_field(json_body(request), "path"));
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
