// The usage endpoint: a refresh starts only when the target asks for one, and
// the reply is the monitor's report.
#include "service/quota_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "engines/codex.h"
#include "engines/codex_quota.h"
#include "engines/engine_test_support.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;

// A reset time well after any run of these tests, written into both windows of every log.
constexpr long long FUTURE = 4102444800;  // 2100-01-01 00:00 UTC

class QuotaRefresh : public testing::EngineSandbox {
 protected:
  void SetUp() override {
    EngineSandbox::SetUp();
    codex_quota().reset();
    set_codex_bin_for_testing((testing::stand_ins_dir() / "codex").string());
  }

  void TearDown() override {
    // Waits out any refresh still running so it cannot touch a sandbox that is being removed.
    wait_for_refresh();
    EngineSandbox::TearDown();
  }

  // A log with one rate-limit line, as the tool writes it.
  void log(const std::string& name, double five_hour, double week, long long modified) {
    // Uses the sessions/<year>/<month>/<day>/ nesting, which matches the three-level search for
    // rollout logs.
    const auto path = home / ".codex" / "sessions" / "2026" / "12" / "16" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        << "{\"type\":\"event_msg\",\"payload\":{\"rate_limits\":{\"primary\":{\"used_percent\":" << five_hour
        << ",\"window_minutes\":300,\"resets_at\":" << FUTURE << "},\"secondary\":{\"used_percent\":" << week
        << ",\"window_minutes\":10080,\"resets_at\":" << FUTURE << "}}}}\n";
    // Gives each log an explicit modification time, because newness among logs goes by this time.
    fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(modified))));
  }

  static void wait_for_refresh() {
    // Polls at most 500 times at 10 ms, about five seconds, then gives up without failing.
    for (int i = 0; i < 500 && codex_quota().refreshing(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

TEST_F(QuotaRefresh, EndpointStartsARefreshOnlyWhenAsked) {
  log("rollout-1.jsonl", 1, 2, 1781600000);
  struct Case {
    std::string target;
    size_t runs_after;
  };
  // runs_after counts all runs since SetUp, so it is cumulative: "/api/quota" and "refresh=0"
  // start none. "refresh=10" contains "refresh=1" and starts the first run.
  // "/api/quotas/refresh=1" matches anywhere in the target and starts the second.
  for (const auto& c : std::vector<Case>{{"/api/quota", 0}, {"/api/quota?x=refresh=0", 0}, {"/api/quota?refresh=10", 1},
                                         {"/api/quotas/refresh=1", 2}}) {
    const HttpReply reply = api_quota(HttpRequest{"GET", c.target, {}, ""});
    // The refresh thread may start late on a busy machine.
    for (int i = 0; i < 300 && runs("codex").size() < c.runs_after; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    wait_for_refresh();
    EXPECT_EQ(reply.status, 200) << c.target;
    EXPECT_NE(reply.body.find("\"five_hour\""), std::string::npos) << c.target;
    // Checked after waiting for the refresh, so a late thread cannot bring the count up after the
    // check.
    EXPECT_EQ(runs("codex").size(), c.runs_after) << c.target;
  }
}

TEST_F(QuotaRefresh, MissingToolStartsNothing) {
  log("rollout-1.jsonl", 1, 2, 1781600000);
  // A tool path with nothing at it, so the refresh declines to start.
  set_codex_bin_for_testing((home / "no-codex").string());
  const HttpReply reply = api_quota(HttpRequest{"GET", "/api/quota?refresh=1", {}, ""});
  // With no refresh running, the report still comes from the existing log and says "refreshing":
  // false.
  EXPECT_NE(reply.body.find("\"refreshing\": false"), std::string::npos) << reply.body;
  // No run of the tool leaves a record behind.
  EXPECT_FALSE(fs::exists(record));
}

}  // namespace
}  // namespace mirune
