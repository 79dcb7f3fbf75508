// The Gemini engine: draws one image with the Antigravity tool `agy` in its
// print mode. The tool's agent hands the request to its image-generation
// sub-agent; the engine takes the picture from the conversation's folder
// below BRAIN and writes it to `out`. Several calls may run at once: each has
// its own temporary folder, child process and conversation, and a time filter
// keeps out pictures that were there before the attempt began.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace mirune {

// Looks up the agy tool (AGY): find_tool("agy"), else ~/.local/bin/agy.
// Called once at start; AGY() resolves it on first use otherwise.
void init_agy_bin();
const std::string& AGY();

// Fixes AGY to `path` (tests; before any other thread uses it).
void set_agy_bin_for_testing(const std::string& path);

namespace gemini {

inline constexpr int MAX_REFS = 3;

// The image extensions that count, compared without regard to case.
inline const std::vector<std::string> EXTS = {".jpg", ".png", ".jpeg", ".webp"};

// ~/.gemini/antigravity-cli/brain: one folder per conversation.
std::filesystem::path BRAIN();

// The request: the fixed head with the read step and the reference note
// filled from the reference copies, then the trimmed prompt.
std::string request_text(const std::string& prompt, const std::vector<std::filesystem::path>& ref_copies);

// AGY, "-p", request, "--output-format", "json", "--print-timeout", "<timeout>s".
std::vector<std::string> command(const std::string& request, double timeout);

// The tool's reply: the last complete JSON object of its output that names
// a conversation, else the last complete object of any kind (a failure's),
// else an empty object. Log lines before it (a "{" among them) and text
// after it do not hide it: a picture the tool drew is never lost to the
// shape of its words.
Json parse_reply(const std::string& out);

// The cause word (see EngineError) of an attempt that took no picture, from
// the tool's reply: not_signed_in, usage_limit or service_busy when its
// status names one of those; else no_image for a run that had a conversation
// and not_started for one that ended before it began any. An output that
// holds no object at all is a tool_error.
std::string failure_cause(const Json& reply);

// Why the agy at `program` cannot take the engine's request, or "" when it
// can: the request, which holds line breaks, goes on the command line, and a
// Windows batch file (an agy.cmd) cannot be given a line break.
std::string unusable_tool_reason(const std::string& program);

// Why the request cannot be handed to agy, for an EngineError "too_long":
// it holds a NUL, or is longer than a command line takes.
std::string too_long_message(const std::string& request);

// Draws one image into `out` (see engines/engine.h for the contract): up to
// retries + 1 attempts, none when the request does not fit a command line
// (platform/process.h: command_fits); the tool is given `timeout` seconds
// and the child process 60 more.
std::string generate(const std::string& prompt, const std::string& out, const std::vector<std::string>& refs,
                     int retries = 1, double timeout = 900);

// The newest picture of the conversation `conv_id` modified no earlier than
// one second before `started` (seconds since the epoch).
std::optional<std::filesystem::path> _own_image(const std::string& conv_id, double started);

}  // namespace gemini
}  // namespace mirune
