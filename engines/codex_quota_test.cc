// The quota monitor: the report from the Codex tool's logs, the backwards
// reading of a log, and the refresh with its one-at-a-time flag.
#include "engines/codex_quota.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "common/text.h"
#include "engines/codex.h"
#include "engines/engine_test_support.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;

std::string limits_line(double five_hour, long long five_reset, double week, long long week_reset) {
  char text[512];
  std::snprintf(text, sizeof text,
                "{\"type\":\"event_msg\",\"payload\":{\"rate_limits\":{\"limit_id\":\"codex\",\"primary\":{\"used_"
                "percent\":%.1f,\"window_minutes\":300,\"resets_at\":%lld},\"secondary\":{\"used_percent\":%.1f,"
                "\"window_minutes\":10080,\"resets_at\":%lld},\"credits\":null}}}\n",
                five_hour, five_reset, week, week_reset);
  return text;
}

// A rate-limit event with null windows: it holds no MARK text, so it never yields a reading but
// still makes a log newer.
const std::string NO_LIMITS =
    "{\"type\":\"event_msg\",\"payload\":{\"rate_limits\":{\"primary\":null,\"secondary\":null}}}\n";
constexpr long long FUTURE = 4102444800;  // 2100-01-01 00:00 UTC
constexpr long long PAST = 1000000000;    // 2001-09-09 01:46:40 UTC

// Each test runs in an EngineSandbox with the local zone fixed, so reset and checked times print
// the same on every machine.
class Quota : public testing::EngineSandbox {
 protected:
  void SetUp() override {
    EngineSandbox::SetUp();
    const char* tz = std::getenv("TZ");
    saved_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "JST-9", 1);  // local time nine hours ahead of UTC
    ::tzset();
    // The monitor is one per process, so its flag and last error are cleared before each test.
    codex_quota().reset();
  }

  void TearDown() override {
    // Waits for any refresh first, so none is still running when the zone and sandbox are
    // restored.
    wait_for_refresh();
    if (saved_tz_) ::setenv("TZ", saved_tz_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    EngineSandbox::TearDown();
  }

  // A log below sessions/<day>/ with the given modification time.
  fs::path log(const std::string& name, const std::string& content, long long modified,
               const std::string& day = "2026/12/16") {
    // newest_logs walks exactly sessions/<year>/<month>/<day>/, so a shorter day puts the file at
    // a depth it skips.
    const auto path = home / ".codex" / "sessions" / day / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    // The modification time decides the order newest_logs sorts by and the "checked" time of the
    // report.
    fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(modified))));
    return path;
  }

  static void wait_for_refresh() {
    // Polls up to 500 times at 10 ms, about five seconds, then gives up without failing.
    for (int i = 0; i < 500 && codex_quota().refreshing(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  std::optional<std::string> saved_tz_;
};

TEST_F(Quota, NoLogsGiveNullOrRefreshing) {
  EXPECT_TRUE(codex_quota().report().is_null());
  codex_quota().set_refreshing_for_testing();
  EXPECT_EQ(dump_compact(codex_quota().report()), "{\"refreshing\": true}");
  // Clears the test flag so TearDown does not wait the full five seconds for it.
  codex_quota().reset();
}

TEST_F(Quota, ReportFromTheLastMatchOfTheNewestLogThatHasOne) {
  // The newest real log, rollout-3, has no figures, so the reader falls back to rollout-2 and
  // takes its last match, 30.5 and 40, not 10.5.
  log("rollout-1.jsonl", limits_line(1, FUTURE, 2, FUTURE), 1781500000);
  log("rollout-2.jsonl", limits_line(10.5, FUTURE, 20, PAST) + NO_LIMITS + limits_line(30.5, FUTURE, 40, FUTURE) +
                             NO_LIMITS,
      1781600000);
  log("rollout-3.jsonl", NO_LIMITS, 1781700000);
  // Not logs of the tool: wrong depth, wrong name, hidden folder.
  log("rollout-9.jsonl", limits_line(99, FUTURE, 99, FUTURE), 1781800000, "2026/12");
  log("other.jsonl", limits_line(99, FUTURE, 99, FUTURE), 1781800000);
  log("rollout-8.jsonl", limits_line(99, FUTURE, 99, FUTURE), 1781800000, "2026/12/.hidden");
  // The earlier match's PAST week reset never shows, since only the last match of the log counts.
  EXPECT_EQ(dump_compact(codex_quota().report()),
            "{\"five_hour\": 30.5, \"five_hour_reset\": \"01/01 09:00\", \"five_hour_cleared\": false, "
            "\"week\": 40.0, \"week_reset\": \"01/01 09:00\", \"checked\": \"06/16 17:53\", \"refreshing\": false}");
}

TEST_F(Quota, PastResetTimesClearTheFigures) {
  // Resets already passed zero both used figures and set five_hour_cleared, while the reset times
  // are still printed.
  log("rollout-1.jsonl", limits_line(55, PAST, 66, PAST), 1781600000);
  EXPECT_EQ(dump_compact(codex_quota().report()),
            "{\"five_hour\": 0.0, \"five_hour_reset\": \"09/09 10:46\", \"five_hour_cleared\": true, "
            "\"week\": 0.0, \"week_reset\": \"09/09 10:46\", \"checked\": \"06/16 17:53\", \"refreshing\": false}");
}

TEST_F(Quota, OnlyTheFiveNewestLogsAreRead) {
  log("rollout-0.jsonl", limits_line(1, FUTURE, 2, FUTURE), 1781000000);
  // Five newer logs without figures push the only log with figures out of the five read, so
  // report() is null.
  for (int i = 1; i <= 5; ++i) log("rollout-" + std::to_string(i) + ".jsonl", NO_LIMITS, 1781000000 + i);
  EXPECT_TRUE(codex_quota().report().is_null());
}

TEST_F(Quota, MatchesWithinOneLineAndAnUnfinishedLastLine) {
  struct Case {
    std::string name, content;
    std::optional<double> five_hour;
  };
  const std::string a = limits_line(1, FUTURE, 2, FUTURE), b = limits_line(3, FUTURE, 4, FUTURE);
  const std::string b_line = b.substr(0, b.size() - 1);
  // The cut case ends inside the digits of b's last resets_at, so the match reaching the
  // unfinished line's end is dropped and a's 1 is returned; a match split by a line break is never
  // found, and invalid bytes are decoded lossily and still match.
  const std::vector<Case> cases = {
      {"two in one line: the second", a.substr(0, a.size() - 1) + b, 3},
      {"last line without a line break", a + b_line, 3},
      {"last line cut inside the reset time", a + b_line.substr(0, b_line.find("10080,") + 26), 1},
      {"match split over two lines", "\"primary\":{\"used_percent\":5,\n\"resets_at\":1},\"secondary\":"
                                     "{\"used_percent\":6,\"resets_at\":2}\n",
       std::nullopt},
      {"invalid bytes inside a match", "\"primary\":{\"used_percent\":7,\"x\":\"\xff\xfe\",\"resets_at\":" +
                                           std::to_string(FUTURE) + "},\"secondary\":{\"used_percent\":8,\"resets_at\":" +
                                           std::to_string(FUTURE) + "}\n",
       7},
      {"empty file", "", std::nullopt},
      // The first piece read from the end (64 KiB) begins inside the match.
      {"match across the first piece read", a + std::string(65536 - a.size() / 2 - 1, 'y') + "\n", 1},
      {"match across a later piece", b + std::string(65536 + 131072 - b.size() / 2 - 1, 'y') + "\n", 3},
  };
  // Every case writes the same file name, replacing the previous content.
  for (const auto& c : cases) {
    const auto path = log("rollout-x.jsonl", c.content, 1781600000);
    const auto got = last_rate_limits(path);
    // Comparing the five-hour figure alone is enough to tell which match was found.
    EXPECT_EQ(got ? std::optional<double>(got->primary_used) : std::nullopt, c.five_hour) << c.name;
  }
}

// A forward scan of the whole file, as the expression reads: the reference
// for reading from the end.
std::optional<double> last_match_forward(const std::string& bytes) {
  // The reader's expression applied forward over the whole decoded text; only its first group is
  // kept.
  static const RE2 re(
      R"re("primary":\{"used_percent":([\d.]+).*?"resets_at":(\d+)\},"secondary":\{"used_percent":([\d.]+).*?"resets_at":(\d+))re");
  const std::string text = decode_utf8_lossy(bytes);
  re2::StringPiece rest(text);
  std::string used;
  std::optional<double> last;
  while (RE2::FindAndConsume(&rest, re, &used)) last = std::stod(used);
  return last;
}

TEST_F(Quota, ReadingFromTheEndFindsWhatAForwardScanFinds) {
  // Lines around the reader's chunk sizes, matches at random places, lines
  // that hold the start of a match only, invalid bytes.
  std::mt19937 random(12345);
  // Forty rounds from a fixed seed, so every run builds the same files.
  for (int round = 0; round < 40; ++round) {
    std::string content;
    const int lines = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < lines; ++i) {
      // One line in four is 60000 to 259999 bytes long, around the reader's 64 KiB first chunk and
      // its doubling, so lines cross chunk edges.
      const size_t filler = random() % 4 == 0 ? 60000 + random() % 200000 : random() % 300;
      std::string line(filler, 'x');
      if (random() % 7 == 0) line[random() % (filler + 1 > 1 ? filler : 1)] = '\xff';
      switch (random() % 4) {
        // Case 0 appends a whole match without its line break, case 1 a primary part the
        // expression cannot complete, other cases nothing.
        case 0: line += limits_line(static_cast<double>(random() % 100), FUTURE, 1, FUTURE); line.pop_back(); break;
        case 1: line += "\"primary\":{\"used_percent\":5,\"resets_at\":1}"; break;
        default: break;
      }
      // The first 80 bytes of a limits line stop inside "used_percent", and inserting them at a
      // random place may also cut through a match already in the line.
      if (random() % 3 == 0) line.insert(random() % (line.size() + 1), limits_line(random() % 100, FUTURE, 2, FUTURE).substr(0, 80));
      content += line + "\n";
    }
    const auto path = log("rollout-r.jsonl", content, 1781600000);
    const auto got = last_rate_limits(path);
    // Both readers must agree on the last match's five-hour figure, or both find none.
    EXPECT_EQ(got ? std::optional<double>(got->primary_used) : std::nullopt, last_match_forward(content))
        << "round " << round;
  }
}

TEST_F(Quota, ReadsTheLogsOfCodexHomeWhereItIsSet) {
  // A log under the default ~/.codex that must be ignored once CODEX_HOME points elsewhere.
  log("rollout-home.jsonl", limits_line(10.0, FUTURE, 20.0, FUTURE), 1800000000);
  const auto elsewhere = home / "codex-state";
  ::setenv("CODEX_HOME", elsewhere.c_str(), 1);
  EXPECT_TRUE(codex_quota().report().is_null()) << "~/.codex is not looked at";
  const auto path = elsewhere / "sessions" / "2026" / "12" / "16" / "rollout-set.jsonl";
  fs::create_directories(path.parent_path());
  // Written without a set time, so its modification time is the present.
  std::ofstream(path, std::ios::binary) << limits_line(33.0, FUTURE, 44.0, FUTURE);
  EXPECT_EQ(codex_quota().report()["five_hour"], 33.0);
  ::setenv("CODEX_HOME", "", 1);
  EXPECT_EQ(codex_quota().report()["five_hour"], 10.0) << "an empty CODEX_HOME counts as unset";
}

class QuotaRefresh : public Quota {
 protected:
  void SetUp() override {
    Quota::SetUp();
    set_codex_bin_for_testing((testing::stand_ins_dir() / "codex").string());
  }
};

TEST_F(QuotaRefresh, AsksTheToolWithARecordedRunAndReadsItsLog) {
  ::setenv("MIRUNE_EPHEMERAL", "1", 1);  // the quota request is never ephemeral
  codex_quota().refresh();
  // Each recorded call lists the program first, hence the comparison from its second element.
  const auto calls = runs("codex");
  ASSERT_EQ(calls.size(), 1u);
  // No "--ephemeral" even with MIRUNE_EPHEMERAL set, and the lone "-" has the tool read the
  // request from standard input.
  EXPECT_EQ(std::vector<std::string>(calls[0].begin() + 1, calls[0].end()),
            (std::vector<std::string>{"exec", "--skip-git-repo-check", "-s", "read-only", "-"}));
  const auto stem = fs::directory_iterator(record)->path().stem().string();
  EXPECT_EQ(read(record / (stem + ".stdin")), "Reply with only: ok");
  // The run's working folder is the temporary folder, compared after resolving links.
  EXPECT_EQ(fs::path(trim(read(record / (stem + ".cwd")))), fs::canonical(tmp));
  EXPECT_FALSE(codex_quota().refreshing());
  const Json report = codex_quota().report();
  EXPECT_EQ(report["five_hour"], 12.5);
  EXPECT_EQ(report["week"], 40.0);
}

TEST_F(QuotaRefresh, OneRefreshAtATime) {
  // Each run appends one line and sleeps a second, so the other thread's refresh arrives while the
  // first still holds the flag.
  set_codex_bin_for_testing(script("slow-codex", "echo run >> \"$MIRUNE_STANDIN_RECORD.runs\"; sleep 1"));
  std::thread first([] { codex_quota().refresh(); }), second([] { codex_quota().refresh(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // After 300 ms the slow run is still going and no log exists, so report() has only the flag to
  // show.
  EXPECT_EQ(dump_compact(codex_quota().report()), "{\"refreshing\": true}");
  first.join();
  second.join();
  // One line only: the other refresh returned at once on test_and_set.
  EXPECT_EQ(read(record.string() + ".runs"), "run\n");
  // The script exits 0 and writes no log, so the error is the one for a tool that answered without
  // figures.
  EXPECT_EQ(codex_quota().report()["refresh_error"],
            "Codex は答えましたが、使用量を記録に残しませんでした。少し待ってから「更新」を押してください。");
}

// A refresh that reads nothing new says why beside the old figures, until a
// newer reading comes (a job's log); one that gives figures says nothing.
TEST_F(QuotaRefresh, ARefreshThatReadsNothingNewSaysWhy) {
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  // An older reading from an hour back, so each failing refresh has figures to show beside its
  // error.
  log("rollout-old.jsonl", limits_line(30, FUTURE, 50, FUTURE), now - 3600);
  struct Case {
    std::string mode;   // the stand-in's failure
    std::string error;  // a piece of refresh_error
  };
  for (const Case& c : std::vector<Case>{
           {"nologin", "「codex login」を実行し"}, {"401", "「codex login」を実行し"}, {"500", "混み合っています"},
           {"nolimits", "使用量を記録に残しませんでした"}}) {
    ::setenv("MIRUNE_STANDIN_CODEX", c.mode.c_str(), 1);
    codex_quota().refresh();
    const Json report = codex_quota().report();
    EXPECT_EQ(report["five_hour"], 30.0) << c.mode;  // the old figures stay
    ASSERT_TRUE(report.contains("refresh_error")) << c.mode;
    EXPECT_NE(report["refresh_error"].get<std::string>().find(c.error), std::string::npos) << report.dump();
  }
  // A log stamped after the last refresh began counts as news, so its error stops showing without
  // another refresh.
  log("rollout-new.jsonl", limits_line(31, FUTURE, 51, FUTURE), now + 5);
  EXPECT_FALSE(codex_quota().report().contains("refresh_error"));

  ::unsetenv("MIRUNE_STANDIN_CODEX");
  // Sets rollout-new back an hour, so the next successful refresh's own log becomes the newest.
  log("rollout-new.jsonl", limits_line(31, FUTURE, 51, FUTURE), now - 3600);
  codex_quota().refresh();
  const Json fresh = codex_quota().report();
  // A refresh whose run wrote a newer reading stores an empty error.
  EXPECT_EQ(fresh["five_hour"], 12.5);
  EXPECT_FALSE(fresh.contains("refresh_error"));

  // With no tool to run, refresh notes its error at once, before touching the flag.
  set_codex_bin_for_testing((home / "no-codex").string());
  codex_quota().refresh();
  EXPECT_EQ(codex_quota().report()["five_hour"], 12.5);
  EXPECT_FALSE(codex_quota().report().contains("refresh_error")) << "the reading is newer than the failed refresh";
}

TEST_F(QuotaRefresh, FailingToolDoesNotKeepTheFlag) {
  // Starting a file with no execute permission fails, and the flag must be cleared all the same;
  // the later script covers a failure reported through exit code 3.
  const auto not_executable = home / "codex";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  set_codex_bin_for_testing(not_executable.string());
  codex_quota().refresh();
  EXPECT_FALSE(codex_quota().refreshing());
  set_codex_bin_for_testing(script("exit-codex", "exit 3"));
  codex_quota().refresh();
  EXPECT_FALSE(codex_quota().refreshing());
}

TEST_F(QuotaRefresh, AfterAJobOnlyInEphemeralMode) {
  bool then_ran = false;
  // Without MIRUNE_EPHEMERAL, then runs on this thread and no refresh starts.
  codex_quota().refresh_after_job([&] { then_ran = true; });
  EXPECT_TRUE(then_ran) << "at once: the job's own log is there to read";
  wait_for_refresh();
  // A short wait, so any background run would have been recorded before the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(runs("codex").size(), 0u);
  ::setenv("MIRUNE_EPHEMERAL", "1", 1);
  std::promise<bool> read_then;
  // In ephemeral mode then runs on the background thread after refresh, so latest() sees the log
  // that refresh's run left.
  codex_quota().refresh_after_job([&] { read_then.set_value(codex_quota().latest().has_value()); });
  auto read = read_then.get_future();
  // Waits at most a minute, failing instead of hanging if then never runs.
  ASSERT_EQ(read.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(read.get()) << "after the refresh, whose log is read";
  wait_for_refresh();
  // Exactly one recorded run: the background refresh.
  EXPECT_EQ(runs("codex").size(), 1u);
}

}  // namespace
}  // namespace mirune
