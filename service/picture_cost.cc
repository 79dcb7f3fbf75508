#include "service/picture_cost.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "common/files.h"
#include "common/log.h"
#include "engines/codex.h"
#include "platform/env.h"
#include "results/records.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;

constexpr char FILE_NAME[] = "picture_cost.json";

// Twenty samples of two windows fit in a few kilobytes; anything far larger
// is not ours.
constexpr std::size_t MAX_FILE_BYTES = 64 << 10;

// The tool's reset stamps of one window move by a second or so between
// readings; two windows' resets lie a whole window length apart (five hours
// at least). Two minutes tells them apart with room to spare either way.
constexpr long long SAME_WINDOW_SECONDS = 120;

// Enough to go by. One sample alone can be far off: a run's usage shows in
// whichever reading follows the service's count of it, so a picture drawn
// beside another job's, or counted just after a reading was taken, lands
// its cost in the neighbouring sample; and the percentages move in steps,
// so one picture may read as no rise at all. Over samples that follow one
// another these errors cancel (their rises add up to the distance between
// the first and last reading), which the ratio of sums keeps: three samples
// (three jobs' ends at least) and four pictures, so that one picture put
// on the wrong side moves the estimate by a quarter at most. A total rise of
// nothing says no cost at all, which is no estimate either.
constexpr std::size_t MIN_SAMPLES = 3;
constexpr long long MIN_PICTURES = 4;

// Bounds of a sample that can be true: the pictures between two readings of
// one window, and a rise within one window. A file holding anything beyond
// them was not written by us.
constexpr long long MAX_SAMPLE_PICTURES = 100000;
constexpr double MAX_RISE = 100;

// The most pictures left said: beyond any real window, and within what a
// whole number holds whatever the file said.
constexpr double MAX_PICTURES_LEFT = 1e6;

struct WindowReading {
  double used;
  long long resets;
};

WindowReading window_of(const RateLimits& reading, UsageWindow window) {
  return window == UsageWindow::kFiveHour ? WindowReading{reading.primary_used, reading.primary_resets}
                                          : WindowReading{reading.secondary_used, reading.secondary_resets};
}

constexpr UsageWindow WINDOWS[] = {UsageWindow::kFiveHour, UsageWindow::kWeek};

const char* key_of(UsageWindow window) { return window == UsageWindow::kFiveHour ? "five_hour" : "week"; }

bool same_window(long long resets, long long other) { return std::llabs(resets - other) <= SAME_WINDOW_SECONDS; }

bool nothing_new(const RateLimits& last, const RateLimits& reading) {
  return std::all_of(std::begin(WINDOWS), std::end(WINDOWS), [&](UsageWindow window) {
    const WindowReading before = window_of(last, window), after = window_of(reading, window);
    return before.used == after.used && same_window(before.resets, after.resets);
  });
}

bool plausible(const CostSample& sample) {
  return sample.pictures >= 1 && sample.pictures <= MAX_SAMPLE_PICTURES && std::isfinite(sample.rise) &&
         sample.rise >= 0 && sample.rise <= MAX_RISE;
}

// One window's samples as the file keeps them, the newest KEPT_SAMPLES of
// them; nothing when any entry is not one.
std::optional<std::deque<CostSample>> samples_in(const Json& doc, const char* key) {
  const auto list = doc.find(key);
  if (list == doc.end() || !list->is_array()) return std::nullopt;
  std::deque<CostSample> samples;
  for (const Json& entry : *list) {
    if (!entry.is_object()) return std::nullopt;
    const auto pictures = entry.find("pictures");
    const auto rise = entry.find("rise");
    if (pictures == entry.end() || !pictures->is_number_integer() || rise == entry.end() || !rise->is_number()) {
      return std::nullopt;
    }
    const double count = pictures->get<double>();  // a count beyond long long is refused before it is taken
    if (count < 1 || count > MAX_SAMPLE_PICTURES) return std::nullopt;
    const CostSample sample{pictures->get<long long>(), rise->get<double>()};
    if (!plausible(sample)) return std::nullopt;
    samples.push_back(sample);
    if (samples.size() > PictureCost::KEPT_SAMPLES) samples.pop_front();
  }
  return samples;
}

Json samples_json(const std::deque<CostSample>& samples) {
  Json list = Json::array();
  for (const CostSample& sample : samples) list.push_back({{"pictures", sample.pictures}, {"rise", sample.rise}});
  return list;
}

std::optional<double> cost_of(const std::deque<CostSample>& samples) {
  long long pictures = 0;
  double rise = 0;
  for (const CostSample& sample : samples) {
    pictures += sample.pictures;
    rise += sample.rise;
  }
  if (samples.size() < MIN_SAMPLES || pictures < MIN_PICTURES || !(rise > 0)) return std::nullopt;
  return rise / static_cast<double>(pictures);
}

fs::path cost_file() {
  try {
    return support_dir() / FILE_NAME;
  } catch (const std::exception& e) {
    log_failure("使用量の学習の記録先の用意", e.what());
    return {};
  }
}

}  // namespace

PictureCost::PictureCost(fs::path file) : file_(std::move(file)) { load(); }

std::deque<CostSample>& PictureCost::samples_of(UsageWindow window) {
  return window == UsageWindow::kFiveHour ? five_hour_ : week_;
}

const std::deque<CostSample>& PictureCost::samples_of(UsageWindow window) const {
  return window == UsageWindow::kFiveHour ? five_hour_ : week_;
}

void PictureCost::load() {
  if (file_.empty()) return;
  const RecordFile read = read_record_file(file_.parent_path(), path_utf8(file_.filename()), MAX_FILE_BYTES);
  if (read.state != RecordFile::State::kRead) return;
  const Json doc = outside_object(read.text);
  if (!doc.is_object()) return;
  auto five_hour = samples_in(doc, key_of(UsageWindow::kFiveHour));
  auto week = samples_in(doc, key_of(UsageWindow::kWeek));
  if (!five_hour || !week) return;
  five_hour_ = std::move(*five_hour);
  week_ = std::move(*week);
}

void PictureCost::save() const {
  if (file_.empty()) return;
  Json doc = Json::object();
  for (const UsageWindow window : WINDOWS) doc[key_of(window)] = samples_json(samples_of(window));
  write_text_file(file_, dump_pretty(doc) + "\n");
}

void PictureCost::observe(const RateLimits& reading, long long drawn) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!last_ || drawn < last_->drawn) {
    last_ = Baseline{reading, drawn};
    return;
  }
  if (nothing_new(last_->reading, reading)) return;
  const long long pictures = drawn - last_->drawn;
  bool learned = false;
  for (const UsageWindow window : WINDOWS) {
    const WindowReading before = window_of(last_->reading, window), after = window_of(reading, window);
    const CostSample sample{pictures, after.used - before.used};
    if (!same_window(before.resets, after.resets) || !plausible(sample)) continue;
    std::deque<CostSample>& samples = samples_of(window);
    samples.push_back(sample);
    if (samples.size() > KEPT_SAMPLES) samples.pop_front();
    learned = true;
  }
  last_ = Baseline{reading, drawn};
  if (learned) save();
}

std::optional<double> PictureCost::cost(UsageWindow window) const {
  std::lock_guard<std::mutex> hold(lock_);
  return cost_of(samples_of(window));
}

Json PictureCost::pictures_left(const RateLimits& reading, long long now) const {
  std::lock_guard<std::mutex> hold(lock_);
  Json left = Json::object();
  for (const UsageWindow window : WINDOWS) {
    const std::optional<double> cost = cost_of(samples_of(window));
    const WindowReading current = window_of(reading, window);
    if (!cost || now >= current.resets) continue;
    const double room = std::max(0.0, 100 - current.used);
    // A hair above the quotient: 78 / 3 is 26 pictures, not 25.999….
    left[key_of(window)] = static_cast<long long>(std::floor(std::min(room / *cost + 1e-9, MAX_PICTURES_LEFT)));
  }
  return left;
}

PictureCost& picture_cost() {
  static auto* cost = new PictureCost(cost_file());  // never destroyed: job threads may outlive exit handlers
  return *cost;
}

std::optional<RateLimits> note_codex_usage() {
  // Readings are noted in the order they are read: a slower reader's older
  // reading never follows a newer one.
  static std::mutex in_order;
  std::lock_guard<std::mutex> hold(in_order);
  std::optional<RateLimits> reading;
  try {
    // Counted first: every picture counted had ended its run, and left its
    // log, before the reading was read.
    const long long drawn = codex::pictures_drawn();
    reading = codex_quota().latest();
    if (reading) picture_cost().observe(*reading, drawn);
  } catch (const std::exception& e) {
    log_failure("使用量から一枚あたりの量を学ぶ記録の保存", e.what());
  } catch (...) {
    log_failure("使用量から一枚あたりの量を学ぶ記録の保存", "不明なエラー");
  }
  return reading;
}

}  // namespace mirune
