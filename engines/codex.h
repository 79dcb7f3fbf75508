// The Codex engine: draws one image with the Codex command-line tool. Several
// generate calls may run at once on different threads: each has its own
// temporary folder, child process and session folder, and takes an image only
// from the session folder of its own run, whatever the tool's reply names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mirune {

// Looks up the codex tool (CODEX): find_tool("codex"), else ~/.local/bin/codex.
// Called once at start; CODEX() resolves it on first use otherwise.
void init_codex_bin();
const std::string& CODEX();

// Fixes CODEX to `path` (tests; before any other thread uses it).
void set_codex_bin_for_testing(const std::string& path);

// CODEX, "exec", "--skip-git-repo-check", "-s", "read-only", "--ephemeral" in
// ephemeral mode only (and only when `may_be_ephemeral`: a run whose log is
// read afterwards must keep it), then `extra`.
std::vector<std::string> codex_args(const std::vector<std::string>& extra, bool may_be_ephemeral = true);

namespace codex {

// The instruction that closes every image request.
inline const std::string INSTRUCTION =
    "Generate exactly one image with the image generation tool. Reply with only one line: "
    "`1: <absolute path of the saved image>`";

// The trimmed prompt, an empty line, and INSTRUCTION.
std::string request_text(const std::string& prompt);

// The command of one attempt: codex_args with the reply file, each reference
// (already copied to a plain name) after "-i", and "--" "-" so that the final
// "-" (the request on standard input) is never taken for one more image.
std::vector<std::string> command(const std::filesystem::path& reply_file,
                                 const std::vector<std::filesystem::path>& refs);

// Draws one image into `out` (see engines/engine.h for the contract): up to
// retries + 1 attempts of `timeout` seconds each, ended early by a failure
// that another attempt cannot clear. Fails with an EngineError whose message
// shows the tool's own reason (its last "ERROR:" line) when it gave one.
std::string generate(const std::string& prompt, const std::string& out, const std::vector<std::string>& refs,
                     int retries = 2, double timeout = 600);

// How many pictures generate has put in place in this process, counted as
// each one lands: what the account's usage readings are set against to learn
// what one picture costs. Thread-safe; only ever grows.
long long pictures_drawn();

// The image that this run drew: `log` is the run's standard output followed
// by its standard error, `reply` the run's final reply. Only the session
// folder (codex_home()/generated_images/<id>) named by the first session id
// in `log` is looked at.
std::optional<std::filesystem::path> _own_image(const std::string& log, const std::string& reply);

}  // namespace codex
}  // namespace mirune
