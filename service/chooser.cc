#include "service/chooser.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "common/failure_text.h"
#include "common/text.h"
#include "http/request.h"
#include "platform/desktop.h"
#include "platform/env.h"
#include "platform/folder_rules.h"
#include "platform/process.h"
#include "service/settings.h"

namespace mirune {

namespace {

namespace fs = std::filesystem;

struct ChooserOverride {
  std::mutex mu;
  std::string program;
  double timeout = CHOOSER_TIMEOUT_SECONDS;
};

ChooserOverride& chooser_override() {
  static ChooserOverride o;
  return o;
}

// The text after the last line break of already trimmed output.
std::string last_line(const std::string& trimmed) {
  const size_t nl = trimmed.find_last_of('\n');
  return trim(nl == std::string::npos ? trimmed : trimmed.substr(nl + 1));
}

std::optional<std::string> choose_with_osascript(const std::string& start) {
  ProcessOptions options;
  options.argv = {"osascript", "-e", choose_folder_script(start)};
  options.timeout_seconds = CHOOSER_TIMEOUT_SECONDS;
  // A cancelled dialog makes osascript fail with empty output, so its exit
  // status says nothing that the output does not.
  const std::string out = trim(run_process(options).out);
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> choose_with_child(const std::string& start) {
  ProcessOptions options;
  {
    auto& o = chooser_override();
    std::lock_guard<std::mutex> lock(o.mu);
    options.argv = {o.program.empty() ? self_executable() : o.program, "--run", "choose_folder",
                    start};
    options.timeout_seconds = o.timeout;
  }
  options.creation_flags = hidden_window();
  const ProcessResult result = run_process(options);
  const std::string out = trim(result.out);
  if (!out.empty()) return last_line(out);
  // Our own dialog process writes a line end even on cancel; no output at all
  // together with a failing status means the dialog never came up (no
  // display, a crash), which must not pass for a cancel.
  if (result.out.empty() && result.exit_code != 0) {
    const std::string why = last_line(trim(result.err));
    throw std::runtime_error("フォルダを選ぶ画面を開けませんでした" +
                             (why.empty() ? std::string() : "（" + why + "）"));
  }
  return std::nullopt;
}

// An opener's failure in words: xdg-open's exit statuses name their
// cause (2 no such file, 3 no program to open it with, 4 it failed).
std::string opener_failure(const std::string& opener, int status) {
  std::string why;
  if (opener == "xdg-open" && status == 2) why = "：フォルダが見つかりません";
  else if (opener == "xdg-open" && status == 3) why = "：フォルダを開くアプリが見つかりません";
  const std::string ended = status < 0 ? "途中で止められました" : "終了コード " + std::to_string(status) + " で終わりました";
  return "フォルダを開けませんでした（" + opener + " が" + ended + why + "）。ファイルマネージャーで開いてください";
}

}  // namespace

std::string applescript_literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string choose_folder_script(const std::string& start) {
  return "POSIX path of (choose folder with prompt " + applescript_literal(CHOOSER_PROMPT) +
         " default location (POSIX file " + applescript_literal(start) + "))";
}

std::optional<std::string> choose_folder(const std::string& start) {
  if (IS_MAC) return choose_with_osascript(start);
  return choose_with_child(start);
}

void open_in_finder(const std::string& p) {
  const std::string opener = IS_MAC ? "open" : IS_WIN ? "explorer" : "xdg-open";
  std::optional<int> status;
  try {
    // explorer's exit status is 1 whether or not it opened the folder: only
    // whether it started says anything there.
    if (IS_WIN) spawn_detached({opener, p}, hidden_window());
    else status = spawn_detached_awhile({opener, p}, OPENER_SECONDS, hidden_window());
  } catch (const std::exception&) {
    throw std::runtime_error("フォルダを開けませんでした。フォルダを開くプログラム（" + opener + "）を起動できません");
  }
  if (status && *status != 0) throw std::runtime_error(opener_failure(opener, *status));
}

void set_chooser_for_testing(const std::string& program, double timeout_seconds) {
  auto& o = chooser_override();
  std::lock_guard<std::mutex> lock(o.mu);
  o.program = program;
  o.timeout = program.empty() ? CHOOSER_TIMEOUT_SECONDS : timeout_seconds;
}

HttpReply api_settings_choose(const HttpRequest&) {
  try {
    const fs::path start = out_root();
    const std::optional<std::string> chosen = choose_folder(path_utf8(start));
    if (!chosen) return json_reply({{"out_dir", path_utf8(out_root())}, {"cancelled", true}});
    return json_reply({{"out_dir", path_utf8(set_out_root(*chosen))}});
  } catch (const std::exception& e) {
    return error_reply("保存先を変えられませんでした：" + failure_text(e), 400);
  }
}

HttpReply api_open(const HttpRequest& request) {
  const Json body = json_body(request);
  fs::path p;
  if (body.contains("path") && !is_empty_value(body["path"])) {
    // A path that is not text is a malformed request, not a folder to refuse.
    if (!body["path"].is_string()) throw RequestError("path が文字列ではありません");
    p = utf8_path(body["path"].get<std::string>());
  } else {
    p = out_root();
  }
  std::error_code ec;
  if (!fs::is_directory(p, ec) || !inside_roots(p)) {
    return error_reply("保存先の中のフォルダだけ開けます", 400);
  }
  // The file manager gets the resolved absolute path that was checked: a
  // relative name could be read as an option, a symbolic link could move.
  try {
    open_in_finder(path_utf8(full_path(p)));
  } catch (const std::exception& e) {
    return error_reply(e.what(), 500);
  }
  return json_reply({{"ok", true}});
}

}  // namespace mirune
