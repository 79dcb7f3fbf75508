// What one Codex picture costs of each usage window on this account, learned
// from the usage readings on either side of the pictures drawn, and so how
// many pictures each window still holds. Kept across restarts in the support
// folder. Thread-safe.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>

#include "common/json.h"
#include "engines/codex_quota.h"

namespace mirune {

enum class UsageWindow { kFiveHour, kWeek };

// What two readings of one window showed: the Codex pictures drawn between
// them and how far the window's used percentage rose meanwhile.
struct CostSample {
  long long pictures = 0;
  double rise = 0;
};

class PictureCost {
 public:
  // The most recent samples kept per window: old enough ones give way, so
  // that a change of plan or of the tool's pricing is learned in time.
  static constexpr std::size_t KEPT_SAMPLES = 20;

  // Starts from what `file` keeps. A file that is missing, unreadable or in
  // any way not as written is nothing learned. An empty path keeps nothing.
  explicit PictureCost(std::filesystem::path file);

  // Notes `reading`, seen when `drawn` Codex pictures had been drawn in this
  // process. A reading that shows nothing new (the same figures and windows
  // as the last one) changes nothing: the pictures since then wait for the
  // next reading that moved. A new one closes a sample of each window it
  // shares with the last reading, when at least one picture came between
  // them and the used percentage did not fall; the file is then rewritten
  // whole (a failure to write it throws; what was learned stays). The first
  // reading only starts the count: pictures drawn before it are not known to
  // come after any reading.
  void observe(const RateLimits& reading, long long drawn);

  // The percentage of `window` one picture costs: the ratio of the sums of
  // its kept samples, once they are enough to go by; else nothing.
  std::optional<double> cost(UsageWindow window) const;

  // {"five_hour": n, "week": m}: the whole pictures each window still holds
  // at `reading`, floor((100 - used) / cost), for the windows whose cost is
  // known and whose reset lies after `now` (seconds since the epoch); an
  // empty object when there is none.
  Json pictures_left(const RateLimits& reading, long long now) const;

 private:
  struct Baseline {
    RateLimits reading;
    long long drawn = 0;
  };

  std::deque<CostSample>& samples_of(UsageWindow window);
  const std::deque<CostSample>& samples_of(UsageWindow window) const;
  void load();
  void save() const;

  const std::filesystem::path file_;
  mutable std::mutex lock_;  // guards everything below, and the file
  std::optional<Baseline> last_;
  std::deque<CostSample> five_hour_, week_;  // oldest first
};

// The program's one learner, in support_dir()/picture_cost.json.
PictureCost& picture_cost();

// Notes the newest usage reading (codex_quota().latest()) against the Codex
// pictures drawn so far, one reading at a time in the order they are taken,
// and returns it. Never throws: what cannot be saved is said on standard
// error and stays learned for this run.
std::optional<RateLimits> note_codex_usage();

}  // namespace mirune
