// The engine contract and registry: every outside image tool is driven
// through generate(prompt, out, refs), and jobs pick an engine by id.
// ENGINES is filled once at start and only read afterwards.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.h"

namespace mirune {

// Writes one image into `out` (creating its folder) and returns `out`; throws
// std::runtime_error with a readable message on failure.
using GenerateFn = std::function<std::string(const std::string& prompt, const std::string& out,
                                             const std::vector<std::string>& refs)>;

// A failed generate call that knows why it failed, in one word the page can
// explain (jobs record it beside the message):
//   not_installed  the tool cannot be started     timeout       an attempt ran out of time
//   not_signed_in  no sign-in, or it has lapsed   not_chatgpt   signed in otherwise than with ChatGPT,
//   usage_limit    the account's limit is reached               so the tool offers no image tool
//   service_busy   the service answered with a server error
//   disconnected   the answer broke off           no_image      the run ended without a picture
//   tool_error     the tool named a failure of another kind, or answered in a way it never does
//   not_started    the tool ended before it began the work (Gemini: no conversation)
//   stopped        the user stopped the job while the tool ran
//   too_long       the request cannot be handed to the tool (longer than its command line takes)
//   unconfirmed    the tool answered, but named no session, so no picture can be told to be this run's
// Any other failure of a call (a file that cannot be written) carries no cause.
class EngineError : public std::runtime_error {
 public:
  EngineError(std::string cause, const std::string& message)
      : std::runtime_error(message), cause_(std::move(cause)) {}
  const std::string& cause() const { return cause_; }

 private:
  std::string cause_;
};

struct EngineEntry {
  std::string id;
  std::string ja;
  GenerateFn gen;
  int max_refs = 0;
  std::string bin;
};

// Fills ENGINES (codex first, then gemini) with the tool paths fixed at start.
void init_engines();

const std::vector<EngineEntry>& ENGINES();

// Replaces the registry (tests only; call before any job runs).
void set_engines_for_testing(std::vector<EngineEntry> entries);

// The outside tools the engines need, where each is found on this system:
// {"codex": path or null, "agy": ..., "node": ..., "codex_ready": codex and
// node both found (the Codex tool runs on Node.js)}.
Json tool_status();

// [{"id", "ja", "max_refs", "available"}, ...] in registry order; an
// available codex row also has "sign_in" (sign_in_word of the files' word); a
// row whose tool is there but cannot take the engine's request is not
// available and has "unusable": why, in Japanese.
Json engines();

// The row with that id, or the codex row.
const EngineEntry& gen_for(const std::string& engine);

}  // namespace mirune
