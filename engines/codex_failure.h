// Why a Codex run drew no picture, read from what the tool printed: its own
// reason (the last "ERROR:" line; the tool prints it twice, after a banner
// and reconnect notices) and the cause word of EngineError that it names.
#pragma once

#include <optional>
#include <string>

namespace mirune::codex {

// The last line of `log` that begins with "ERROR: " or "Error: " and is no
// "Reconnecting..." notice, as printed and without its line end; empty when
// there is none.
std::string tool_reason(const std::string& log);

// The cause that a reason names: usage_limit, not_signed_in, disconnected,
// service_busy, else tool_error.
std::string cause_of_reason(const std::string& reason);

// Whether another attempt may clear a failure of that cause: a missing
// picture, a broken answer and a failure of no known kind may; a missing or
// wrong sign-in, a reached limit, a busy service (which the tool has
// already retried five times) or a run that names no session (the tool
// prints none, every time) cannot.
bool retry_may_help(const std::string& cause);

// When a usage-limit reason says the limit lifts, in seconds since the
// epoch: "try again in 1 hour 47 minutes" from `now`, "try again at 7:40 PM"
// (or "19:40") as the next such time of the local clock; nothing when it
// names no time ("Try again later.").
std::optional<long long> retry_time_of_reason(const std::string& reason, long long now);

}  // namespace mirune::codex
