// Where the Codex tool keeps its state (CODEX_HOME, else ~/.codex) and how it
// is signed in: the tool offers its image tool only to a ChatGPT sign-in, so
// an API key or another model provider can never draw a picture.
#pragma once

#include <filesystem>
#include <string>

namespace mirune {

// $CODEX_HOME when it is set and not empty, else .codex in the home folder.
// Images lie in generated_images/<session id>/, logs below sessions/.
std::filesystem::path codex_home();

enum class CodexSignIn { chatgpt, api_key, none, unknown };

// How the tool is signed in: CODEX_API_KEY in the environment wins (the tool
// uses it over any sign-in); then auth.json in codex_home(); without that
// file (the sign-in may sit in the system's key store) the tool's own
// `<codex_bin> login status`, allowed a few seconds. Never fails: unknown.
CodexSignIn codex_sign_in(const std::string& codex_bin);

// The same without running the tool, quick enough for every page load:
// CODEX_API_KEY, then auth.json's mode (only the mode is read from it;
// nothing of the file is kept or passed on); unknown without the file.
CodexSignIn codex_sign_in_on_file();

// "chatgpt", "api_key", "none" or "unknown", as the page receives it.
const char* sign_in_word(CodexSignIn sign_in);

// The sign-in from the text of auth.json; unknown when it is not such a file.
CodexSignIn sign_in_from_auth_file(const std::string& text);

// The sign-in from the output of `codex login status`.
CodexSignIn sign_in_from_status(const std::string& output);

// The model provider named by the "provider:" line of a run's banner; empty
// when the log has none. Only "openai" offers the image tool.
std::string banner_provider(const std::string& log);

}  // namespace mirune
