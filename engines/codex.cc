#include "engines/codex.h"

#include <re2/re2.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "common/text.h"
#include "engines/attempt.h"
#include "engines/codex_account.h"
#include "engines/codex_failure.h"
#include "engines/engine.h"
#include "engines/tool_program.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/replace_file.h"

namespace mirune {
namespace {

ToolProgram& codex_program() {
  static auto* program = new ToolProgram("codex");  // never destroyed: job threads may outlive exit handlers
  return *program;
}

fs::path generated_images() { return codex_home() / "generated_images"; }

// What the user must do when the tool offers no image tool.
const std::string NOT_CHATGPT_TEXT =
    "Codex が ChatGPT でサインインしていないため画像を作れません（API キーや別のモデル提供元では画像の道具が使えません）。"
    "`codex login` で ChatGPT を選んでサインインしてください。Codex の答え: ";

// Why a finished run's picture was not taken when the tool named no session.
const std::string UNCONFIRMED_TEXT =
    "Codex がセッションの番号を出さなかったため、この実行で描いた画像だと確かめられませんでした。Codex の答え: ";

// The session id of a run, from the "session id:" line of its banner.
std::optional<std::string> session_of(const std::string& log) {
  static const RE2 session_re(R"(session id:\s*([0-9a-f-]{36}))");
  std::string session;
  if (!RE2::PartialMatch(log, session_re, &session)) return std::nullopt;
  return session;
}

struct Outcome {
  std::string cause;
  std::string last;  // the text the notes and the final message show
};

// Why an attempt that drew nothing failed. A finished turn (a reply) that
// drew nothing is a missing picture, unless the tool could not offer its
// image tool at all; a broken turn leaves an empty reply and names its
// reason last on the error stream, which replaces the blind cut of the
// output when there is one.
Outcome failed_attempt(const ProcessResult& run, const std::string& reply) {
  if (!trim(reply).empty()) {
    const std::string provider = banner_provider(run.err + "\n" + run.out);
    if ((!provider.empty() && provider != "openai") || codex_sign_in(CODEX()) == CodexSignIn::api_key) {
      return {"not_chatgpt", NOT_CHATGPT_TEXT + reply};
    }
    // Without its session the run's picture cannot be told from another
    // run's: whatever it answered is refused, and said to be so.
    if (!session_of(run.out + run.err)) return {"unconfirmed", UNCONFIRMED_TEXT + reply};
    return {"no_image", reply};
  }
  const std::string reason = codex::tool_reason(run.err + "\n" + run.out);
  if (reason.empty()) return {"no_image", last_chars(run.out + run.err, 500)};
  return {codex::cause_of_reason(reason), reason};
}

// The reply file's text; empty when it is missing. A reply that is not UTF-8
// fails the call: it is not the tool's answer as we know it.
std::string read_reply(const fs::path& reply_file) {
  std::error_code ec;
  if (!fs::is_regular_file(reply_file, ec)) return {};
  const std::string bytes = read_file(reply_file);
  if (decode_utf8_lossy(bytes) != bytes) {
    throw std::runtime_error("返答ファイルが UTF-8 ではありません: " + path_utf8(reply_file));
  }
  return bytes;
}

// The newest regular file with a dot in its name directly inside `folder`.
std::optional<fs::path> newest_dotted_file(const fs::path& folder) {
  std::optional<fs::path> best;
  double best_time = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    if (path_utf8(entry.filename()).find('.') == std::string::npos) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    try {
      const double time = modified_seconds(entry);
      if (!best || time > best_time) best = entry, best_time = time;
    } catch (const fs::filesystem_error&) {
      // Vanished while we looked: not a candidate.
    }
  }
  return best;
}

std::atomic<long long> drawn_count{0};

bool same_folder(const fs::path& file, const fs::path& folder) {
  std::error_code ec1, ec2;
  const fs::path real_file = fs::canonical(file, ec1);
  const fs::path real_folder = fs::canonical(folder, ec2);
  return !ec1 && !ec2 && real_file.parent_path() == real_folder;
}

}  // namespace

void init_codex_bin() { codex_program().path(); }

const std::string& CODEX() { return codex_program().path(); }

void set_codex_bin_for_testing(const std::string& path) { codex_program().set_for_testing(path); }

std::vector<std::string> codex_args(const std::vector<std::string>& extra, bool may_be_ephemeral) {
  std::vector<std::string> args = {CODEX(), "exec", "--skip-git-repo-check", "-s", "read-only"};
  if (may_be_ephemeral && ephemeral()) args.push_back("--ephemeral");
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

namespace codex {

std::string request_text(const std::string& prompt) { return trim(prompt) + "\n\n" + INSTRUCTION; }

std::vector<std::string> command(const fs::path& reply_file, const std::vector<fs::path>& refs) {
  std::vector<std::string> extra = {"--enable", "image_generation", "-o", path_utf8(reply_file)};
  for (const auto& ref : refs) {
    extra.push_back("-i");
    extra.push_back(path_utf8(ref));
  }
  extra.push_back("--");
  extra.push_back("-");
  return codex_args(extra);
}

std::optional<fs::path> _own_image(const std::string& log, const std::string& reply) {
  static const RE2 answer_re(R"(1:\s*(\S+\.(?:png|jpg|jpeg|webp)))");
  const std::optional<std::string> session = session_of(log);
  if (!session) return std::nullopt;
  const fs::path session_folder = generated_images() / *session;

  std::string answered;
  if (RE2::PartialMatch(reply, answer_re, &answered)) {
    const fs::path answer = utf8_path(answered);
    std::error_code ec;
    if (fs::is_regular_file(answer, ec) && same_folder(answer, session_folder)) return answer;
  }
  auto pick = newest_dotted_file(session_folder);
  if (!answered.empty()) write_note("  答えのパスが別の実行の画像でした（" + answered + "）");
  return pick;
}

std::string generate(const std::string& prompt, const std::string& out, const std::vector<std::string>& refs,
                     int retries, double timeout) {
  const std::string request = request_text(prompt);
  Outcome failure;
  for (int attempt = 1; attempt <= retries + 1; ++attempt) {
    AttemptFolder folder("mirune-codex-");
    const fs::path reply_file = folder.path() / "last.txt";
    ProcessOptions options;
    options.argv = command(reply_file, copy_references(refs, folder.path()));
    options.input = request;
    options.env = child_env();
    options.timeout_seconds = timeout;
    options.creation_flags = hidden_window();
    const ProcessResult run = run_tool(options);

    const std::string reply = read_reply(reply_file);
    const std::string last = trim(reply).empty() ? last_chars(run.out + run.err, 500) : reply;
    if (const auto image = _own_image(run.out + run.err, last)) {
      const fs::path target = utf8_path(out);
      if (target.has_parent_path()) fs::create_directories(target.parent_path());
      replace_file(target, read_file(*image));  // whole or not at all: no empty picture on a full disk
      drawn_count.fetch_add(1);
      if (ephemeral()) {
        // The image lies in the run's session folder once links are resolved.
        std::error_code ignored;
        const fs::path real = fs::canonical(*image, ignored);
        if (!ignored) fs::remove_all(real.parent_path(), ignored);
      }
      return out;
    }
    failure = failed_attempt(run, reply);
    write_note(retry_note(attempt, first_chars(failure.last, 80)));
    if (!retry_may_help(failure.cause)) break;
  }
  throw EngineError(failure.cause, "生成に失敗: " + first_chars(failure.last, 200));
}

long long pictures_drawn() { return drawn_count.load(); }

}  // namespace codex
}  // namespace mirune
