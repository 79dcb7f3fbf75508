// The Codex account's usage: how much of the five-hour and weekly windows is
// used, read afresh on every call from the newest of the Codex tool's own
// logs, and a refresh that makes the tool write a fresh log. Thread-safe:
// report() only reads files; one flag lets at most one refresh run at a time.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>

#include "common/json.h"

namespace mirune {

class CodexQuota {
 public:
  // The usage report {"five_hour", "five_hour_reset", "five_hour_cleared",
  // "week", "week_reset", "checked", "refreshing"} from the last rate-limit
  // line of the newest of the five newest logs (codex_home()/sessions/*/*/*/
  // rollout-*.jsonl) that has one; {"refreshing": true} while a refresh runs
  // and no log has one; else null.
  Json report() const;

  // Runs the quota request (codex exec ... - with "Reply with only: ok",
  // never ephemeral, 120 s) unless CODEX is missing or a refresh already
  // runs. Never fails.
  void refresh();

  // After a job: in ephemeral mode, where a job's own run leaves no log to
  // read, a refresh on a new background thread.
  void refresh_after_job();

  bool refreshing() const { return refreshing_.test(); }

  // The start-time state: no refresh running.
  void reset() { refreshing_.clear(); }

  // As if a refresh ran (tests).
  void set_refreshing_for_testing() { refreshing_.test_and_set(); }

 private:
  std::atomic_flag refreshing_;  // set by one test-and-set while a refresh runs
};

// The program's one monitor.
CodexQuota& codex_quota();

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
