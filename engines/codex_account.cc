/*
 * Works out where the Codex tool keeps its state and how it is signed in. codex_sign_in_on_file
 * checks CODEX_API_KEY, then parses auth.json under codex_home() with sign_in_from_auth_file.
 * codex_sign_in asks the tool itself through `login status`, read by sign_in_from_status, only
 * when that file is absent. Every path catches exceptions and answers unknown instead of failing.
 * banner_provider reads the provider name from a run's banner.
 */
#include "engines/codex_account.h"

#include <re2/re2.h>

#include "common/json.h"
#include "common/text.h"
#include "platform/env.h"
#include "platform/process.h"

namespace mirune {
namespace {

// Seconds allowed to the `login status` child run by codex_sign_in.
constexpr double STATUS_TIMEOUT = 10;

// True only for a key holding a non-empty string; null, a number or an empty string counts as
// absent.
bool present(const Json& doc, const char* key) {
  const auto it = doc.find(key);
  return it != doc.end() && it->is_string() && !it->get<std::string>().empty();
}

// A tokens entry counts only as a non-empty object, so {} or a string there gives no ChatGPT
// sign-in.
bool has_tokens(const Json& doc) {
  const auto it = doc.find("tokens");
  return it != doc.end() && it->is_object() && !it->empty();
}

}  // namespace

fs::path codex_home() {
  const auto set = get_env("CODEX_HOME");
  if (set && !set->empty()) return utf8_path(*set);
  return home_dir() / ".codex";
}

CodexSignIn sign_in_from_auth_file(const std::string& text) {
  // With exceptions off, text that does not parse yields a value that is no object, so it gives
  // unknown rather than throwing.
  const Json doc = Json::parse(text, nullptr, false);
  if (!doc.is_object()) return CodexSignIn::unknown;
  const auto mode = doc.find("auth_mode");
  // The mode is compared lower-cased, so "ChatGPT" matches; a missing or non-string mode becomes
  // empty.
  const std::string auth_mode = mode != doc.end() && mode->is_string() ? lower(mode->get<std::string>()) : "";
  if (auth_mode == "chatgpt") return CodexSignIn::chatgpt;
  if (auth_mode == "apikey" || auth_mode == "api_key") return CodexSignIn::api_key;
  // Files written before the tool recorded its mode: tokens mean ChatGPT.
  if (has_tokens(doc)) return CodexSignIn::chatgpt;
  if (present(doc, "OPENAI_API_KEY")) return CodexSignIn::api_key;
  // Example: {} has no mode, tokens or key and gives none; {"auth_mode":"other"} names an
  // unrecognised mode and gives unknown.
  return auth_mode.empty() ? CodexSignIn::none : CodexSignIn::unknown;
}

CodexSignIn sign_in_from_status(const std::string& output) {
  const std::string text = lower(output);
  // Order matters: text that says "not logged in" and also mentions an API key reads as none.
  if (text.find("not logged in") != std::string::npos) return CodexSignIn::none;
  if (text.find("using chatgpt") != std::string::npos) return CodexSignIn::chatgpt;
  if (text.find("api key") != std::string::npos) return CodexSignIn::api_key;
  return CodexSignIn::unknown;
}

CodexSignIn codex_sign_in_on_file() {
  if (const auto key = get_env("CODEX_API_KEY"); key && !key->empty()) return CodexSignIn::api_key;
  const fs::path auth = codex_home() / "auth.json";
  std::error_code ec;
  // An error from the check leaves is_regular_file false, so a file that cannot be examined also
  // gives unknown.
  if (!fs::is_regular_file(auth, ec)) return CodexSignIn::unknown;
  try {
    return sign_in_from_auth_file(read_file(auth));
  } catch (const std::exception&) {
    return CodexSignIn::unknown;
  }
}

const char* sign_in_word(CodexSignIn sign_in) {
  switch (sign_in) {
    case CodexSignIn::chatgpt: return "chatgpt";
    case CodexSignIn::api_key: return "api_key";
    case CodexSignIn::none: return "none";
    case CodexSignIn::unknown: break;
  }
  return "unknown";
}

CodexSignIn codex_sign_in(const std::string& codex_bin) {
  if (const CodexSignIn on_file = codex_sign_in_on_file(); on_file != CodexSignIn::unknown) return on_file;
  const fs::path auth = codex_home() / "auth.json";
  std::error_code ec;
  // A file that says nothing known is the tool's word: its status would not differ.
  if (fs::is_regular_file(auth, ec)) return CodexSignIn::unknown;
  // An empty path, or one that does not exist even as a link, gives unknown without starting a
  // process; symlink_status lets a dangling link through to the run.
  if (codex_bin.empty() || !fs::exists(fs::symlink_status(utf8_path(codex_bin), ec))) return CodexSignIn::unknown;
  try {
    ProcessOptions options;
    options.argv = {codex_bin, "login", "status"};
    options.env = child_env();
    options.timeout_seconds = STATUS_TIMEOUT;
    options.cwd = path_utf8(fs::temp_directory_path());
    options.creation_flags = hidden_window();
    const ProcessResult run = run_process(options);
    // Standard output and error are read together, so the status text may come on either.
    return sign_in_from_status(run.out + "\n" + run.err);
  } catch (const std::exception&) {
    return CodexSignIn::unknown;
  }
}

std::string banner_provider(const std::string& log) {
  // (?m) lets ^ match at each line start; PartialMatch takes the first such line and leaves
  // provider empty when there is none.
  static const RE2 provider_re(R"((?m)^provider:[ \t]*(\S+))");
  std::string provider;
  RE2::PartialMatch(log, provider_re, &provider);
  return provider;
}

}  // namespace mirune
