#include "engines/gemini.h"

#include <cmath>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "common/text.h"
#include "engines/attempt.h"
#include "engines/engine.h"
#include "engines/image_convert.h"
#include "engines/tool_program.h"
#include "platform/env.h"
#include "platform/process.h"

namespace mirune {
namespace {

ToolProgram& agy_program() {
  static auto* program = new ToolProgram("agy");  // never destroyed: job threads may outlive exit handlers
  return *program;
}

std::string join(const std::vector<std::string>& pieces, const std::string& separator) {
  std::string text;
  for (size_t i = 0; i < pieces.size(); ++i) text += (i ? separator : "") + pieces[i];
  return text;
}

// The reply's "status" as shown in messages: a text as it is, nothing for a
// missing or empty one, any other value in its JSON form.
std::string status_text(const Json& reply) {
  const auto it = reply.find("status");
  if (it == reply.end() || is_empty_value(*it)) return {};
  return it->is_string() ? it->get<std::string>() : dump_compact(*it);
}

std::string conversation_id(const Json& reply) {
  const auto it = reply.find("conversation_id");
  return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// How many characters the search for the reply may look at in all, so that
// an output full of stray braces costs a bounded time: many times the size
// of any reply the tool gives.
constexpr size_t kReplyScanBudget = size_t{32} << 20;

// One past the "}" that closes the object opening at `open`, braces inside
// JSON strings not counted; npos when the output (or `budget`) ends first.
size_t object_end(const std::string& out, size_t open, size_t& budget) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = open; i < out.size() && budget > 0; ++i, --budget) {
    const char c = out[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return i + 1;
    }
  }
  return std::string::npos;
}

bool mentions(const std::string& text, std::initializer_list<std::string_view> words) {
  for (const auto word : words) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

// A missing sign-in or a spent quota ends every attempt alike: the user must
// act first.
bool retry_may_help(const std::string& cause) { return cause != "not_signed_in" && cause != "usage_limit"; }

bool counts_as_image(const fs::path& file) {
  const std::string extension = lower(path_utf8(file.extension()));
  for (const auto& allowed : gemini::EXTS) {
    if (extension == allowed) return true;
  }
  return false;
}

}  // namespace

void init_agy_bin() { agy_program().path(); }

const std::string& AGY() { return agy_program().path(); }

void set_agy_bin_for_testing(const std::string& path) { agy_program().set_for_testing(path); }

namespace gemini {

fs::path BRAIN() { return home_dir() / ".gemini" / "antigravity-cli" / "brain"; }

std::string request_text(const std::string& prompt, const std::vector<fs::path>& ref_copies) {
  std::vector<std::string> names, paths;
  for (const auto& copy : ref_copies) {
    names.push_back(path_utf8(copy.filename()));
    paths.push_back(path_utf8(copy));
  }
  const std::string read_step =
      ref_copies.empty() ? "1. （参照画像なし）"
                         : "1. このフォルダの " + join(names, "、") + " を view_file で読む（依頼文の attached image はこの順）。";
  const std::string ref_note = ref_copies.empty() ? "" : "参照画像として " + join(paths, "、") + " のパスも渡す。";
  return "あなたの仕事は、下の「画像生成の依頼」を、画像生成サブエージェント（image-generator）に作らせることです。\n"
         "手順：\n" +
         read_step + "\n" +
         "2. invoke_subagent で image-generator を呼び、依頼文をそのまま（書き換えずに）渡す。" + ref_note +
         "縦横比は 3:4（縦長）。\n"
         "3. 画像を保存・コピーする必要はない（システムが自動で回収する）。コマンドは実行しない。\n"
         "4. 最後の返答は done の1語だけにする。\n"
         "===== 画像生成の依頼（ここから） =====\n" +
         trim(prompt);
}

std::vector<std::string> command(const std::string& request, double timeout) {
  const long long whole = static_cast<long long>(timeout);
  return {AGY(), "-p", request, "--output-format", "json", "--print-timeout", std::to_string(whole) + "s"};
}

Json parse_reply(const std::string& out) {
  Json last = Json::object();
  size_t budget = kReplyScanBudget;
  for (size_t at = out.find('{'); at != std::string::npos && budget > 0; at = out.find('{', at + 1)) {
    const size_t end = object_end(out, at, budget);
    if (end == std::string::npos) continue;
    Json reply = Json::parse(out.begin() + static_cast<std::ptrdiff_t>(at),
                             out.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    if (!reply.is_object()) continue;
    // A later object that names no conversation (a log's) never hides one that does.
    if (!conversation_id(reply).empty() || conversation_id(last).empty()) last = std::move(reply);
    at = end - 1;
  }
  return last;
}

std::string failure_cause(const Json& reply) {
  if (reply.empty()) return "tool_error";
  const std::string status = lower(status_text(reply));
  if (mentions(status, {"not signed in", "sign in", "signed out", "log in", "login", "unauthenticated",
                        "unauthorized", "401"})) {
    return "not_signed_in";
  }
  if (mentions(status, {"quota", "resource_exhausted", "usage limit", "rate limit", "too many requests", "429"})) {
    return "usage_limit";
  }
  if (mentions(status, {"unavailable", "overloaded", "high demand", "internal", "500", "502", "503", "504"})) {
    return "service_busy";
  }
  return conversation_id(reply).empty() ? "not_started" : "no_image";
}

std::optional<fs::path> _own_image(const std::string& conv_id, double started) {
  // Only a plain folder name: an id from the tool's output must never lead
  // the search, or the copy, out of BRAIN.
  if (conv_id.empty() || conv_id == "." || conv_id == ".." || conv_id.find('/') != std::string::npos ||
      conv_id.find('\\') != std::string::npos || conv_id.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  const fs::path folder = BRAIN() / utf8_path(conv_id);
  std::optional<fs::path> best;
  double best_time = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || !counts_as_image(it->path())) continue;
    try {
      const double time = modified_seconds(it->path());
      if (time >= started - 1 && (!best || time > best_time)) best = it->path(), best_time = time;
    } catch (const fs::filesystem_error&) {
      // Vanished while we looked: not a candidate.
    }
  }
  return best;
}

std::string unusable_tool_reason(const std::string& program) {
  if (takes_line_breaks(program)) return "";
  return "agy がバッチファイル（" + path_utf8(utf8_path(program).filename()) +
         "）で、改行を含む指示を受け取れないため、Gemini で描けません。バッチファイルでない agy を入れてください";
}

std::string too_long_message(const std::string& request) {
  if (request.find('\0') != std::string::npos)
    return "Gemini への指示に NUL 文字が入っているため、agy に渡せません。指示の文を書き直してください";
  return "Gemini への指示が長すぎて、agy のコマンドラインに収まりません（" + std::to_string(request.size() / 1024) +
         "KB）。メモや追加の指示、指示の文を短くするか、ChatGPT（Codex）で描いてください";
}

std::string generate(const std::string& prompt, const std::string& out, const std::vector<std::string>& refs,
                     int retries, double timeout) {
  // Refused before any attempt: the tool is there, so "not installed" would
  // be the wrong advice, and every attempt would fail the same way.
  if (const std::string reason = unusable_tool_reason(AGY()); !reason.empty()) throw EngineError("tool_error", reason);
  if (refs.size() > static_cast<size_t>(MAX_REFS)) {
    throw std::runtime_error("Gemini は参照画像が" + std::to_string(MAX_REFS) + "枚までです（" +
                             std::to_string(refs.size()) + "枚指定）");
  }
  std::string last, cause;
  for (int attempt = 1; attempt <= retries + 1; ++attempt) {
    AttemptFolder folder("mirune-gemini-");
    const auto copies = copy_references(refs, folder.path());
    ProcessOptions options;
    options.argv = command(request_text(prompt, copies), timeout);
    // The request goes on the command line (agy takes it nowhere else): one
    // the system cannot pass would fail as a tool that cannot start.
    if (!command_fits(options.argv)) throw EngineError("too_long", too_long_message(options.argv[2]));
    options.cwd = path_utf8(folder.path());
    options.env = child_env();
    options.timeout_seconds = timeout + 60;
    options.creation_flags = hidden_window();
    const double started = now_seconds();
    const ProcessResult run = run_tool(options);

    const Json reply = parse_reply(run.out);
    last = status_text(reply) + " " + last_chars(run.out + run.err, 300);
    const std::string conversation = conversation_id(reply);
    if (const auto image = conversation.empty() ? std::nullopt : _own_image(conversation, started)) {
      const fs::path target = utf8_path(out);
      if (target.has_parent_path()) fs::create_directories(target.parent_path());
      reencode_image(*image, target);
      return out;
    }
    cause = failure_cause(reply);
    write_note(retry_note(attempt, first_chars(last, 120)));
    if (!retry_may_help(cause)) break;
  }
  throw EngineError(cause, "生成に失敗: " + first_chars(last, 200));
}

}  // namespace gemini
}  // namespace mirune
