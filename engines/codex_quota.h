// The Codex account's usage: how much of the five-hour and weekly windows is
// used, read afresh on every call from the newest of the Codex tool's own
// logs, and a refresh that makes the tool write a fresh log. Thread-safe:
// report() only reads files; one flag lets at most one refresh run at a time.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/json.h"

namespace mirune {

// One rate-limit reading: the last match in one log file. Used percent as
// the tool logs it; resets in seconds since the epoch.
struct RateLimits {
  double primary_used = 0;
  long long primary_resets = 0;
  double secondary_used = 0;
  long long secondary_resets = 0;
};

class CodexQuota {
 public:
  // The usage report {"five_hour", "five_hour_reset", "five_hour_cleared",
  // "week", "week_reset", "checked", "refreshing"} from the last rate-limit
  // line of the newest of the five newest logs (codex_home()/sessions/*/*/*/
  // rollout-*.jsonl) that has one; {"refreshing": true} while a refresh runs
  // and no log has one; else null. Unless a refresh runs, "refresh_error"
  // (Japanese: what went wrong and what to do) is added while the last
  // refresh read nothing newer than the figures shown, and stands alone
  // (beside "refreshing": false) where there are none.
  Json report() const;

  // The newest reading itself, as report() would show it before its
  // windows are checked against the clock; nothing when no log has one.
  std::optional<RateLimits> latest() const;

  // Runs the quota request (codex exec ... - with "Reply with only: ok",
  // never ephemeral, 120 s) unless CODEX is missing or a refresh already
  // runs, and notes why when it gave no new figures. Never fails.
  void refresh();

  // After a job: in ephemeral mode, where a job's own run leaves no log to
  // read, a refresh on a new background thread. `then` runs once the job's
  // usage can be read: after that refresh on its thread, else at once.
  void refresh_after_job(std::function<void()> then = {});

  bool refreshing() const { return refreshing_.test(); }

  // The start-time state: no refresh running, none failed.
  void reset();

  // As if a refresh ran (tests).
  void set_refreshing_for_testing() { refreshing_.test_and_set(); }

 private:
  void note_refresh(std::string error, std::filesystem::file_time_type began);

  std::atomic_flag refreshing_;  // set by one test-and-set while a refresh runs
  mutable std::mutex lock_;      // guards the two below
  // Why the last refresh read nothing new, and when it began: a reading from
  // a log written since then is news again. Empty after a refresh that gave
  // figures.
  std::string refresh_error_;
  std::filesystem::file_time_type refresh_began_;
};

// The program's one monitor.
CodexQuota& codex_quota();

// The last rate-limit match of the file, found from its end (a match never
// spans a line); nothing when the file has none or cannot be read.
std::optional<RateLimits> last_rate_limits(const std::filesystem::path& log);

}  // namespace mirune
