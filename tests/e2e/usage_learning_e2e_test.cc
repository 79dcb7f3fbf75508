// How many pictures are left, end to end: mirune-server with the stand-in
// Codex, whose five-hour figure the test raises between one-picture jobs,
// learns what a picture costs from the readings after each job and says so in
// /api/quota only once enough is learned; a new start still knows it. Both
// with the jobs' own logs and in ephemeral mode, where the refresh after each
// job gives the reading. Loopback only; every wait is bounded.
#include <gtest/gtest.h>

#include "common/json.h"
#include "tests/testing/child_process.h"
#include "tests/testing/raw_http.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mirune::testing::ChildProcess;
using mirune::testing::http_request;
using mirune::testing::TempDir;

// A bound on a hang, not a pace.
constexpr auto kPatience = 60s;

class UsageLearningE2E : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { mirune::testing::link_resource_tree(src_.path()); }

  bool ephemeral() const { return GetParam(); }

  void start() {
    server_.reset();  // a running one ends first
    std::map<std::string, std::optional<std::string>> env = {
        {"HOME", home_.path().string()},
        {"MIRUNE_SOURCE_ROOT", src_.path().string()},
        {"MIRUNE_STANDIN_FIVE_HOUR_FILE", five_hour_file().string()},
        {"MIRUNE_EPHEMERAL", ephemeral() ? std::optional<std::string>("1") : std::nullopt},
        {"PATH", mirune::testing::stand_ins_dir().string() + ":/usr/bin:/bin"},
        {"DISPLAY", std::nullopt}};
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{MIRUNE_SERVER_EXECUTABLE, "--port", "0", "--no-browser", "--no-quota-refresh"}, env,
        work_.path());
    ASSERT_TRUE(server_->wait_for_output("（止めるときは Ctrl+C）\n", kPatience)) << server_->err();
    const auto port = mirune::testing::started_port(server_->out());
    ASSERT_TRUE(port) << server_->out();
    port_ = *port;
  }

  fs::path five_hour_file() const { return work_.path() / "five_hour.txt"; }

  Json get(const std::string& target) { return Json::parse(http_request(port_, "GET", target).body); }

  // One picture drawn by Codex while the account reads `five_hour` percent,
  // and the usage report once that reading is in it and no refresh runs.
  Json draw_one_at(double five_hour) {
    testing::spit(five_hour_file(), std::to_string(five_hour) + "\n");
    const auto reply = http_request(port_, "POST", "/api/generate",
                                    Json{{"selection", {{"gender", "female"}, {"name", "みお"}}}, {"count", 1}}.dump(),
                                    "Content-Type: application/json\r\n");
    EXPECT_EQ(reply.status, 200) << reply.body;
    const std::string id = Json::parse(reply.body)["id"];
    const auto end = std::chrono::steady_clock::now() + kPatience;
    Json record;
    while (!(record = get("/api/job/" + id))["done"].get<bool>() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(record["images"].size(), 1u) << record.dump();
    Json report;
    const auto shows_it = [&] {
      return report.is_object() && report.value("five_hour", -1.0) == five_hour && report.value("refreshing", true) == false;
    };
    while (!shows_it() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(50ms);
      report = get("/api/quota");
    }
    EXPECT_TRUE(shows_it()) << five_hour << ": " << report.dump();
    return report;
  }

  TempDir src_, home_, work_;
  std::unique_ptr<ChildProcess> server_;
  int port_ = 0;
};

TEST_P(UsageLearningE2E, PicturesLeftAppearOnceEnoughIsLearnedAndOutliveARestart) {
  start();
  EXPECT_TRUE(get("/api/quota").is_null()) << "no reading yet";

  // The first reading starts the count; each later one is a sample of one
  // picture and three percent. Four of them are enough.
  for (const double five_hour : {10.0, 13.0, 16.0, 19.0}) {
    const Json report = draw_one_at(five_hour);
    EXPECT_FALSE(report.contains("pictures_left")) << five_hour << ": " << report.dump();
  }
  Json report = draw_one_at(22.0);
  // (100 - 22) / 3; the weekly figure never moved, so nothing is said of it.
  EXPECT_EQ(report["pictures_left"], Json({{"five_hour", 26}})) << report.dump();
  EXPECT_TRUE(fs::is_regular_file(src_.path() / "app" / "picture_cost.json"));

  start();
  report = get("/api/quota");
  EXPECT_EQ(report["pictures_left"], Json({{"five_hour", 26}})) << report.dump();
  report = draw_one_at(25.0);
  EXPECT_EQ(report["pictures_left"], Json({{"five_hour", 25}})) << report.dump();
}

INSTANTIATE_TEST_SUITE_P(Logs, UsageLearningE2E, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Ephemeral") : std::string("JobsLogs");
                         });

}  // namespace
}  // namespace mirune
