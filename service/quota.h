// The Codex quota monitor: how much of the account's five-hour and weekly
// windows is used, read afresh on every call from the newest of the Codex
// tool's own logs, and a refresh that makes the tool write a fresh log.
// Thread-safe: quota() only reads files; QUOTA_STATE's flag lets at most one
// refresh run at a time.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>

#include "common/json.h"
#include "service/http_server.h"

namespace mirune {

struct QuotaState {
  std::atomic_flag refreshing;  // set by one test-and-set while a refresh runs
};
QuotaState& QUOTA_STATE();

// The start-time state: no refresh running.
void init_quota();

// The usage report {"five_hour", "five_hour_reset", "five_hour_cleared",
// "week", "week_reset", "checked", "refreshing"} from the last rate-limit
// line of the newest of the five newest logs (codex_home()/sessions/*/*/*/
// rollout-*.jsonl) that has one; {"refreshing":
// true} while a refresh runs and no log has one; else null.
Json quota();

// Runs the quota request (codex exec ... - with "Reply with only: ok", never
// ephemeral, 120 s) unless CODEX is missing or a refresh already runs. Never
// fails.
void refresh_quota();

// The end-of-job hook: a refresh on a new background thread in ephemeral mode.
void _requota_after_job();

// GET /api/quota...: "refresh=1" anywhere in the target starts a refresh and
// waits 0.1 s; the reply is quota().
HttpReply api_quota(const HttpRequest& request);

// One rate-limit reading: the last match in one log file.
struct RateLimits {
  double primary_used = 0;
  long long primary_resets = 0;
  double secondary_used = 0;
  long long secondary_resets = 0;
};

// The last rate-limit match of the file, found from its end (a match never
// spans a line); nothing when the file has none or cannot be read.
std::optional<RateLimits> last_rate_limits(const std::filesystem::path& log);

}  // namespace mirune
