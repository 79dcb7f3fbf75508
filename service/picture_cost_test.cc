// What one Codex picture costs of each usage window: the samples the readings
// make, the threshold before anything is said, the pictures left, and the
// file that keeps what was learned.
#include "service/picture_cost.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/files.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;

constexpr long long FIVE_RESET = 2000000000;  // 2033-05-18
constexpr long long WEEK_RESET = 2000400000;
// WEEK_RESET lies after FIVE_RESET and BEFORE_RESETS before both. So a clock of BEFORE_RESETS
// leaves both windows open, FIVE_RESET closes only the five-hour one, and WEEK_RESET + 1 closes
// both.
constexpr long long BEFORE_RESETS = 1999990000;

// A reading of both windows; the windows' resets as given.
RateLimits reading(double five_hour, double week, long long five_reset = FIVE_RESET, long long week_reset = WEEK_RESET) {
  return RateLimits{five_hour, five_reset, week, week_reset};
}

// A reading and the Codex pictures drawn in the process when it was noted.
struct Step {
  RateLimits reading;
  // A running total, not a count since the previous step: the pictures of a sample are the
  // difference between two steps' totals, so 0, 2, 5 means two pictures and then three.
  long long drawn;
};

// Each step is fed to observe in order, so each reading is compared with the one before it.
void play(PictureCost& cost, const std::vector<Step>& steps) {
  for (const Step& step : steps) cost.observe(step.reading, step.drawn);
}

TEST(PictureCost, LearnsFromTheReadingsAroundThePictures) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::optional<double> five_hour, week;
  };
  // A window's cost is the total rise of its samples over their total pictures. In the second case
  // the five-hour samples rise 6 over 2, 9 over 3 and 3 over 1 pictures, giving 18 / 6 = 3, and
  // the week rises 2 over the same 6. In the reset case the five-hour window keeps rises 1, 3, 3
  // and 3 over four pictures, 10 / 4 = 2.5, while the week keeps all five samples of 1.
  const std::vector<Case> cases = {
      {"one picture a job, both windows rising",
       {{reading(10, 40), 0}, {reading(13, 40), 1}, {reading(16, 41), 2}, {reading(19, 41), 3}, {reading(22, 41), 4}},
       3.0, 0.25},
      {"several jobs at once: every picture between two readings counts",
       {{reading(10, 40), 0}, {reading(16, 41), 2}, {reading(25, 41), 5}, {reading(28, 42), 6}},
       3.0, 2.0 / 6},
      {"a window that reset between two readings drops that sample, not the other window's",
       {{reading(1, 40), 0},
        {reading(2, 41), 1},
        {reading(5, 42, FIVE_RESET + 5 * 3600), 2},
        {reading(8, 43, FIVE_RESET + 5 * 3600), 3},
        {reading(11, 44, FIVE_RESET + 5 * 3600), 4},
        {reading(14, 45, FIVE_RESET + 5 * 3600), 5}},
       2.5, 1.0},
      {"reset stamps that move by a second are one window",
       {{reading(10, 40), 0},
        {reading(13, 40, FIVE_RESET + 1, WEEK_RESET - 1), 1},
        {reading(16, 40, FIVE_RESET - 1, WEEK_RESET + 2), 2},
        {reading(19, 40, FIVE_RESET + 2, WEEK_RESET), 3},
        {reading(22, 40), 4}},
       3.0, std::nullopt},
      {"usage without pictures between two readings is no sample",
       {{reading(10, 40), 0}, {reading(14, 40), 0}, {reading(17, 40), 1}, {reading(20, 40), 2}, {reading(23, 40), 3},
        {reading(26, 40), 4}},
       3.0, std::nullopt},
      {"a fall in usage is no sample",
       {{reading(10, 40), 0}, {reading(13, 40), 1}, {reading(12, 40), 2}, {reading(15, 40), 3}, {reading(18, 40), 4},
        {reading(21, 40), 5}},
       3.0, std::nullopt},
      {"a reading that did not move waits for the next that did (a job's end before its refresh)",
       {{reading(10, 40), 0},
        {reading(10, 40), 1},
        {reading(13, 40), 1},
        {reading(13, 40), 2},
        {reading(16, 40), 2},
        {reading(16, 40), 3},
        {reading(19, 40), 3},
        {reading(19, 40), 4},
        {reading(22, 40), 4}},
       3.0, std::nullopt},
      {"pictures drawn before the first reading belong to no sample",
       {{reading(10, 40), 7}, {reading(13, 40), 8}, {reading(16, 40), 9}, {reading(19, 40), 10}, {reading(22, 40), 11}},
       3.0, std::nullopt},
      {"three samples of three pictures are not enough",
       {{reading(10, 40), 0}, {reading(13, 41), 1}, {reading(16, 42), 2}, {reading(19, 43), 3}},
       std::nullopt, std::nullopt},
      {"two samples of four pictures are not enough",
       {{reading(10, 40), 0}, {reading(16, 41), 2}, {reading(22, 42), 4}},
       std::nullopt, std::nullopt},
      {"three samples of four pictures are",
       {{reading(10, 40), 0}, {reading(16, 41), 2}, {reading(19, 41), 3}, {reading(22, 42), 4}},
       3.0, 0.5},
  };
  // Between them the last three cases place the threshold: three samples of three pictures and two
  // samples of four give nothing, while three samples of four pictures give a cost. A week that
  // never rises has no cost either.
  for (const Case& c : cases) {
    PictureCost cost({});
    play(cost, c.steps);
    const std::optional<double> five_hour = cost.cost(UsageWindow::kFiveHour), week = cost.cost(UsageWindow::kWeek);
    // Mapping "no cost" to -1 lets an expected absence and an expected value be checked by the
    // same comparison, and the case name shows which case failed.
    EXPECT_DOUBLE_EQ(five_hour.value_or(-1), c.five_hour.value_or(-1)) << c.name;
    EXPECT_DOUBLE_EQ(week.value_or(-1), c.week.value_or(-1)) << c.name;
  }
}

TEST(PictureCost, OnlyTheNewestSamplesCount) {
  PictureCost cost({});
  std::vector<Step> steps = {{reading(0, 40), 0}};
  long long drawn = 0;
  double used = 0;
  // Five early samples cost ten each. They are followed by KEPT_SAMPLES samples of one, and the
  // result of exactly 1.0 shows the early ones have been pushed out.
  for (int i = 0; i < 5; ++i) steps.push_back({reading(used += 10, 40), ++drawn});  // ten a picture, once
  for (size_t i = 0; i < PictureCost::KEPT_SAMPLES; ++i) steps.push_back({reading(used += 1, 40), ++drawn});
  play(cost, steps);
  ASSERT_TRUE(cost.cost(UsageWindow::kFiveHour));
  EXPECT_DOUBLE_EQ(*cost.cost(UsageWindow::kFiveHour), 1.0);
}

// Three pictures a five-hour percent, a quarter of a week's percent each.
PictureCost& learned(PictureCost& cost) {
  play(cost, {{reading(10, 40), 0}, {reading(13, 40), 1}, {reading(16, 41), 2}, {reading(19, 41), 3},
              {reading(22, 41), 4}});
  return cost;
}

TEST(PictureCost, PicturesLeftInEachWindow) {
  PictureCost cost({});
  // Before any sample, no window is reported at all, not even with zero pictures left.
  EXPECT_EQ(dump_compact(cost.pictures_left(reading(10, 40), BEFORE_RESETS)), "{}") << "nothing learned, nothing said";
  learned(cost);
  struct Case {
    std::string name;
    RateLimits now;
    long long clock;
    std::string left;
  };
  // With costs of 3 and 0.25, a reading of 22 and 41 leaves 78 / 3 = 26 and 59 / 0.25 = 236. Room
  // for less than one picture rounds down to 0. Usage above 100 gives 0, not a negative count. A
  // window whose reset the clock has reached drops out of the answer.
  const std::vector<Case> cases = {
      {"room in both", reading(22, 41), BEFORE_RESETS, "{\"five_hour\": 26, \"week\": 236}"},
      {"less than a picture's room", reading(98, 99.9), BEFORE_RESETS, "{\"five_hour\": 0, \"week\": 0}"},
      {"full", reading(100, 100), BEFORE_RESETS, "{\"five_hour\": 0, \"week\": 0}"},
      {"beyond full is never below nothing", reading(104, 120), BEFORE_RESETS, "{\"five_hour\": 0, \"week\": 0}"},
      {"the five-hour window has reset", reading(50, 41), FIVE_RESET, "{\"week\": 236}"},
      {"both windows have reset", reading(50, 41), WEEK_RESET + 1, "{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(dump_compact(cost.pictures_left(c.now, c.clock)), c.left) << c.name;

  // Percentages in tenths do not divide exactly in binary: 0.6 of room at
  // 0.2 a picture is three pictures all the same.
  PictureCost tenths({});
  play(tenths, {{reading(10.0, 40), 0}, {reading(10.2, 40), 1}, {reading(10.4, 40), 2}, {reading(10.6, 40), 3},
                {reading(10.8, 40), 4}});
  // The week never rose, so only the five-hour window appears.
  EXPECT_EQ(dump_compact(tenths.pictures_left(reading(99.4, 40), BEFORE_RESETS)), "{\"five_hour\": 3}");
}

class PictureCostFile : public ::testing::Test {
 protected:
  fs::path file() const { return dir_.path() / "picture_cost.json"; }

  // Four samples of one picture and three percent of the five-hour window;
  // `week` as given.
  static std::string kept(const std::string& week = "[]") {
    // The five-hour samples here total a rise of 15 over 5 pictures, a cost of 3. A rise written
    // as 6.0 is accepted like an integer.
    return "{\"five_hour\": [{\"pictures\": 1, \"rise\": 3}, {\"pictures\": 1, \"rise\": 3}, "
           "{\"pictures\": 2, \"rise\": 6.0}, {\"pictures\": 1, \"rise\": 3}], \"week\": " +
           week + "}";
  }

  testing::TempDir dir_;
};

TEST_F(PictureCostFile, WhatWasLearnedOutlivesTheProgram) {
  {
    PictureCost cost(file());
    // Only after this object is destroyed does the next one read the same file.
    learned(cost);
  }
  PictureCost again(file());
  ASSERT_TRUE(again.cost(UsageWindow::kFiveHour) && again.cost(UsageWindow::kWeek));
  EXPECT_DOUBLE_EQ(*again.cost(UsageWindow::kFiveHour), 3.0);
  EXPECT_DOUBLE_EQ(*again.cost(UsageWindow::kWeek), 0.25);
  // The readings of the last run are not: the first one here starts afresh.
  again.observe(reading(60, 50), 5);
  EXPECT_DOUBLE_EQ(*again.cost(UsageWindow::kFiveHour), 3.0);

  // The week entries total a rise of 2 over 8 pictures, 0.25. The entry with a rise of 0 is
  // accepted as a sample.
  testing::spit(file(), kept("[{\"pictures\": 4, \"rise\": 1}, {\"pictures\": 2, \"rise\": 0}, {\"pictures\": 2, \"rise\": 1}]"));
  PictureCost written_by_hand(file());
  EXPECT_DOUBLE_EQ(*written_by_hand.cost(UsageWindow::kFiveHour), 3.0);
  EXPECT_DOUBLE_EQ(*written_by_hand.cost(UsageWindow::kWeek), 0.25);
}

TEST_F(PictureCostFile, AbsentOrDamagedIsNothingLearned) {
  struct Case {
    std::string name, text;
  };
  // 70 << 10 is 71680 spaces, appended after valid JSON.
  const std::string huge(70 << 10, ' ');
  const std::vector<Case> cases = {
      {"empty", ""},
      {"not JSON", kept().substr(0, 40)},
      {"a list", "[" + kept() + "]"},
      {"no week", "{\"five_hour\": []}"},
      {"a window not a list", "{\"five_hour\": {}, \"week\": []}"},
      {"an entry not an object", kept("[1]")},
      {"no pictures", kept("[{\"rise\": 1}]")},
      {"no picture", kept("[{\"pictures\": 0, \"rise\": 1}]")},
      {"part of a picture", kept("[{\"pictures\": 1.5, \"rise\": 1}]")},
      {"pictures beyond any count", kept("[{\"pictures\": 18446744073709551615, \"rise\": 1}]")},
      {"a fall", kept("[{\"pictures\": 1, \"rise\": -1}]")},
      {"beyond a window", kept("[{\"pictures\": 1, \"rise\": 101}]")},
      {"a rise as text", kept("[{\"pictures\": 1, \"rise\": \"1\"}]")},
      {"too deep", std::string(100, '[') + std::string(100, ']')},
      {"too large", kept() + huge},
  };
  {
    PictureCost absent(file());
    EXPECT_FALSE(absent.cost(UsageWindow::kFiveHour)) << "absent";
  }
  for (const Case& c : cases) {
    testing::spit(file(), c.text);
    PictureCost cost(file());
    // In every case the five-hour list is valid. A single bad entry, even in the week list, makes
    // the whole file count as nothing learned.
    EXPECT_FALSE(cost.cost(UsageWindow::kFiveHour)) << c.name;
    EXPECT_EQ(dump_compact(cost.pictures_left(reading(10, 10), BEFORE_RESETS)), "{}") << c.name;
  }
  fs::remove(file());
  fs::create_directory(file());
  // A directory at the file's path is read as nothing learned instead of failing construction.
  EXPECT_FALSE(PictureCost(file()).cost(UsageWindow::kFiveHour)) << "a folder in its place";
  fs::remove(file());

  // A damaged file is written over whole by the next thing learned.
  testing::spit(file(), "{\"five_hour\": [");
  {
    PictureCost cost(file());
    learned(cost);
  }
  // The truncated file is replaced by the learned costs, which read back as 3.
  EXPECT_DOUBLE_EQ(*PictureCost(file()).cost(UsageWindow::kFiveHour), 3.0);
}

}  // namespace
}  // namespace mirune
