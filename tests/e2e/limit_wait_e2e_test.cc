// The usage limit as a pause, end to end: mirune-server with the stand-in
// tools, whose Codex meets the limit until a time the test writes into
// $HOME/.standin-limit (its usage log saying when the five-hour window
// resets). Jobs wait, go on by themselves in their folders, and every tool
// run is counted from the stand-in's own record. Loopback only; every wait
// is bounded and follows what the service reports.
#include <gtest/gtest.h>

#include "common/files.h"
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
using mirune::testing::slurp;
using mirune::testing::spit;
using mirune::testing::TempDir;

// Extra request header so the server reads the POST bodies as JSON.
const char kJson[] = "Content-Type: application/json\r\n";

// Wall-clock seconds since the epoch. The times written by limit_until and the limit_wait "until"
// values the service reports use this same unit.
long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Fixture: a fresh mirune-server on a system-chosen port, with the tools from stand_ins_dir()
// first on PATH, and record_ collecting each tool run's input as files. DISPLAY is passed as
// nullopt and the server runs with --no-browser.
class LimitWaitE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    mirune::testing::link_resource_tree(src_.path());
    start_server();
  }

  // Can run again after server_.reset(). home_, src_, work_ and record_ are kept, so a restarted
  // server sees the jobs' folders and the tool record from before.
  void start_server() {
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{MIRUNE_SERVER_EXECUTABLE, "--port", "0", "--no-browser", "--no-quota-refresh"},
        std::map<std::string, std::optional<std::string>>{
            {"HOME", home_.path().string()},
            {"MIRUNE_SOURCE_ROOT", src_.path().string()},
            {"MIRUNE_STANDIN_RECORD", record_.path().string()},
            {"PATH", mirune::testing::stand_ins_dir().string() + ":/usr/bin:/bin"},
            {"DISPLAY", std::nullopt}},
        work_.path());
    // A fatal assertion here ends only this helper, not the test. port_ then keeps its previous
    // value, and the test's later requests fail against it.
    ASSERT_TRUE(server_->wait_for_output("（止めるときは Ctrl+C）\n", 60s)) << server_->err();
    const std::optional<int> port = mirune::testing::started_port(server_->out());
    ASSERT_TRUE(port) << server_->out();
    port_ = *port;
  }

  // The limit lifts at `reset` (as the usage log says); runs are refused until `refused_until`.
  void limit_until(long long reset, std::optional<long long> refused_until = std::nullopt) {
    // One line of the reset time, optionally followed by the refusal time. For example,
    // limit_until(100, 1100) writes "100 1100\n".
    spit(home_.path() / ".standin-limit",
         std::to_string(reset) + (refused_until ? " " + std::to_string(*refused_until) : "") + "\n");
  }

  // Every reply body is parsed, error replies included, so callers can read their "error" field. A
  // status other than `expected` is a non-fatal failure showing the request and the reply.
  Json post(const std::string& path, const Json& body, int expected = 200) {
    const auto reply = http_request(port_, "POST", path, body.dump(), kJson);
    EXPECT_EQ(reply.status, expected) << path << " " << body.dump() << " -> " << reply.body;
    return Json::parse(reply.body);
  }

  // The new job's id, or an empty string if the reply has none.
  std::string start(const Json& body, const std::string& path = "/api/generate") {
    return post(path, body).value("id", "");
  }

  Json job(const std::string& id) { return Json::parse(http_request(port_, "GET", "/api/job/" + id).body); }
  // The service's pause summary; the tests read runs_at_limit and waiting from it.
  Json pause() { return Json::parse(http_request(port_, "GET", "/api/limit").body); }

  // Polls the job until `ready` holds of its record (at most 60 s).
  Json wait_for(const std::string& id, const std::function<bool(const Json&)>& ready, const char* what) {
    // The wait is bounded by 1200 polls at 50 ms, i.e. 60 s. On timeout it adds a non-fatal
    // failure and returns the last record, so the caller's checks still run and print it.
    Json record;
    for (int i = 0; i < 1200; ++i) {
      record = job(id);
      if (ready(record)) return record;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "job " << id << " never " << what << ": " << record.dump();
    return record;
  }
  Json wait_done(const std::string& id) {
    return wait_for(id, [](const Json& r) { return r["done"] == true; }, "ended");
  }
  Json wait_waiting(const std::string& id, size_t pictures) {
    // Ready only when limit_wait lists exactly `pictures` entries. wait_waiting(id, 2) therefore
    // waits until both pictures are held, not just the first.
    return wait_for(
        id, [&](const Json& r) { return r.contains("limit_wait") && r["limit_wait"]["pictures"].size() == pictures; },
        "waited at the limit");
  }

  // The picture requests Codex was given (not the usage requests).
  int picture_runs() {
    int runs = 0;
    // Counts the record's codex-*.stdin files whose content contains the image prompt. Runs
    // without that text, such as usage requests, are left out.
    for (const auto& e : fs::directory_iterator(record_.path())) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("codex-") && name.ends_with(".stdin") &&
          slurp(e.path()).find("Generate exactly one image") != std::string::npos)
        ++runs;
    }
    return runs;
  }

  TempDir src_, home_, work_, record_;
  std::unique_ptr<ChildProcess> server_;
  int port_ = 0;
};

TEST_F(LimitWaitE2E, JobsWaitAndGoOnByThemselvesWhileGeminiDraws) {
  // The limit lifts five seconds from now, so the job must visibly wait and then finish on its
  // own.
  const long long reset = now_seconds() + 5;
  limit_until(reset);
  const std::string first = start({{"selection", {{"name", "まち"}}}, {"count", 2}});
  const Json waiting = wait_waiting(first, 2);
  EXPECT_EQ(waiting["limit_wait"]["until"], reset) << waiting.dump();
  EXPECT_EQ(waiting["limit_wait"]["window"], "five_hour");
  EXPECT_EQ(waiting["limit_wait"]["gemini"], true);
  EXPECT_EQ(waiting["errors"], Json::array());
  // History entries carry only the folder's final name, so the job's full folder path is cut down
  // to that name before comparing.
  const std::string folder_name = path_utf8(utf8_path(waiting["folder"].get<std::string>()).filename());
  bool listed = false;
  const Json history = Json::parse(http_request(port_, "GET", "/api/history?limit=50").body);
  for (const Json& entry : history["entries"]) {
    if (entry["folder"] != folder_name) continue;
    listed = true;
    // In the history, a waiting folder lists the numbers of its held pictures (here 1 and 2) and
    // the reset time, and nothing else.
    EXPECT_EQ(entry["limit_wait"], Json({{"pictures", {1, 2}}, {"until", reset}})) << entry.dump();
  }
  EXPECT_TRUE(listed) << "the waiting folder is in the history: " << history.dump();

  // A cast behind it joins the wait without a run of its own.
  const Json members = Json::array({{{"name", "アオ"}, {"gender", "female"}}, {{"name", "ミドリ"}, {"gender", "male"}}});
  const std::string cast = start({{"members", members}, {"group", true}}, "/api/cast/generate");
  wait_waiting(cast, 2);
  // The second candidate meets the limit too, unless the first has paused Codex before it starts.
  const int at_limit = pause()["runs_at_limit"].get<int>();
  // Either count is possible, because the second candidate may start before the first candidate's
  // limit has paused Codex.
  EXPECT_TRUE(at_limit == 1 || at_limit == 2) << at_limit;
  // Every run so far met the limit, and the cast spent none of its own.
  EXPECT_EQ(picture_runs(), at_limit);

  // Gemini is not held.
  const Json gemini = wait_done(start({{"selection", {{"name", "そら"}}}, {"count", 1}, {"engine", "gemini"}}));
  EXPECT_EQ(gemini["images"].size(), 1u) << gemini.dump();
  // Finishing before the Codex reset shows Gemini jobs are not held by the Codex pause.
  EXPECT_LT(now_seconds(), reset) << "the Gemini job had to wait for the Codex limit";

  const Json drawn = wait_done(first);
  EXPECT_EQ(drawn["images"].size(), 2u) << drawn.dump();
  EXPECT_EQ(drawn["errors"], Json::array());
  EXPECT_FALSE(drawn.contains("limit_wait"));
  // The held Codex job completed only at or after the reset.
  EXPECT_GE(now_seconds(), reset);
  for (const char* name : {"候補1.png", "候補2.png"})
    EXPECT_TRUE(fs::is_regular_file(utf8_path(drawn["folder"].get<std::string>()) / utf8_path(name))) << name;

  const Json drawn_cast = wait_done(cast);
  EXPECT_EQ(drawn_cast["group_status"], "完了") << drawn_cast.dump();
  EXPECT_EQ(drawn_cast["errors"], Json::array());
  // The runs that met the limit, then the two candidates, two members and the group picture.
  EXPECT_EQ(pause()["runs_at_limit"], at_limit);
  EXPECT_EQ(picture_runs(), at_limit + 5);
}

TEST_F(LimitWaitE2E, ALimitMetAgainAfterTheWaitFailsOnceWithTheUsualAdvice) {
  // The usage log says the limit lifts in three seconds, but runs are refused for 1000 seconds
  // beyond that. The single retry after the wait therefore meets the limit again.
  const long long reset = now_seconds() + 3;
  limit_until(reset, reset + 1000);
  const std::string id = start({{"selection", {{"name", "ふたたび"}}}, {"count", 1}});
  wait_waiting(id, 1);
  const Json ended = wait_done(id);
  EXPECT_EQ(ended["causes"], Json::array({"usage_limit"})) << ended.dump();
  EXPECT_TRUE(ended["errors"][0].get<std::string>().starts_with("候補1: ")) << ended.dump();
  EXPECT_EQ(ended["images"], Json::array());
  // Two runs met the limit: the first try and the single retry after the wait. There is no further
  // wait.
  EXPECT_EQ(pause()["runs_at_limit"], 2);
  EXPECT_EQ(picture_runs(), 2);
}

TEST_F(LimitWaitE2E, AWindowStillFullAtTheResetHoldsThePictureOnceMoreThenItFails) {
  const long long first_reset = now_seconds() + 3;
  limit_until(first_reset);
  const std::string id = start({{"selection", {{"name", "まだ"}}}, {"count", 1}});
  wait_waiting(id, 1);
  // At the first reset the usage is read, and the window is full again until a later one.
  const long long second_reset = first_reset + 3;
  // Written before the first reset passes, so the reading taken at that reset already shows the
  // later one.
  limit_until(second_reset);
  wait_for(id, [&](const Json& r) { return r.contains("limit_wait") && r["limit_wait"]["until"] == second_reset; },
           "was held to the second reset");
  // At the second reset the window still reads as full, an hour off, so the picture is not held a
  // third time and fails.
  limit_until(second_reset + 3600);
  const Json ended = wait_done(id);
  EXPECT_EQ(ended["causes"], Json::array({"usage_limit"})) << ended.dump();
  EXPECT_GE(now_seconds(), second_reset);
  EXPECT_EQ(picture_runs(), 1) << "the readings spent no picture run";
  EXPECT_EQ(pause()["runs_at_limit"], 1);
}

TEST_F(LimitWaitE2E, FinishGeminiAndStopEachDoWhatTheySay) {
  // A reset an hour away keeps all three jobs waiting until the test acts on them.
  limit_until(now_seconds() + 3600);
  const std::string finish = start({{"selection", {{"name", "おわり"}}}, {"count", 1}});
  wait_waiting(finish, 1);
  const std::string handed = start({{"selection", {{"name", "わたす"}}}, {"count", 2}});
  wait_waiting(handed, 2);
  const std::string stop = start({{"selection", {{"name", "やめ"}}}, {"count", 1}});
  wait_waiting(stop, 1);
  EXPECT_EQ(picture_runs(), 1) << "only the first picture spends a run on the limit";

  // An unknown id gets 404 and an unknown action gets 400. Both replies carry an "error" field.
  EXPECT_EQ(post("/api/limit", {{"id", "000000000000"}, {"action", "finish"}}, 404).count("error"), 1u);
  EXPECT_EQ(post("/api/limit", {{"id", finish}, {"action", "later"}}, 400).count("error"), 1u);

  // "finish" ends the held picture at once as a usage_limit failure. Asking again gets 409,
  // because nothing in that job is still waiting.
  post("/api/limit", {{"id", finish}, {"action", "finish"}});
  const Json finished = wait_done(finish);
  EXPECT_EQ(finished["causes"], Json::array({"usage_limit"})) << finished.dump();
  EXPECT_EQ(post("/api/limit", {{"id", finish}, {"action", "finish"}}, 409)["error"],
            "この生成には、上限が戻るのを待っている画像がありません");

  // "gemini" hands the held pictures to Gemini, which draws both without errors.
  post("/api/limit", {{"id", handed}, {"action", "gemini"}});
  const Json by_gemini = wait_done(handed);
  EXPECT_EQ(by_gemini["images"].size(), 2u) << by_gemini.dump();
  EXPECT_EQ(by_gemini["errors"], Json::array());

  // A cast handed over draws its group picture, which comes after its
  // members, with Gemini too rather than waiting for Codex again.
  const Json members = Json::array({{{"name", "アオ"}, {"gender", "female"}}, {{"name", "アカ"}, {"gender", "male"}}});
  const std::string cast = start({{"members", members}, {"group", true}}, "/api/cast/generate");
  wait_waiting(cast, 2);
  // Only the members are held when the cast is handed over. The group picture, drawn after them,
  // also goes to Gemini, and the group status shows it completed.
  post("/api/limit", {{"id", cast}, {"action", "gemini"}});
  const Json cast_by_gemini = wait_done(cast);
  EXPECT_EQ(cast_by_gemini["group_status"], "完了") << cast_by_gemini.dump();
  EXPECT_EQ(cast_by_gemini["errors"], Json::array());

  // Stopping a held job fails its picture with the stopped cause and spends no run. Afterwards
  // none of the three jobs is still waiting.
  post("/api/stop", {{"id", stop}});
  const Json stopped = wait_done(stop);
  EXPECT_EQ(stopped["causes"], Json::array({"stopped"})) << stopped.dump();
  EXPECT_EQ(stopped["errors"], Json::array({"候補1: 中止しました"}));
  EXPECT_EQ(picture_runs(), 1);
  EXPECT_EQ(pause()["waiting"], 0);
}

TEST_F(LimitWaitE2E, WithTheSettingOffALimitFailsAsBefore) {
  // Waiting at the limit is on by default. The string "no" is rejected with 400, a boolean false
  // is accepted, and a later settings read shows it.
  EXPECT_EQ(Json::parse(http_request(port_, "GET", "/api/settings").body)["wait_at_limit"], true);
  EXPECT_EQ(post("/api/settings/limit", {{"wait", "no"}}, 400).count("error"), 1u);
  EXPECT_EQ(post("/api/settings/limit", {{"wait", false}})["wait_at_limit"], false);
  EXPECT_EQ(Json::parse(http_request(port_, "GET", "/api/settings").body)["wait_at_limit"], false);
  limit_until(now_seconds() + 3600);
  const Json ended = wait_done(start({{"selection", {{"name", "すぐ"}}}, {"count", 2}}));
  // With waiting off, both candidates fail at once with usage_limit and the job carries no
  // limit_wait.
  EXPECT_EQ(ended["causes"], Json::array({"usage_limit", "usage_limit"})) << ended.dump();
  EXPECT_FALSE(ended.contains("limit_wait"));
}

TEST_F(LimitWaitE2E, PicturesWaitingWhenTheProgramIsClosedGoOnAfterAStartInTheirFolders) {
  // Eight seconds leaves time to stop and restart the server while both jobs still wait.
  const long long reset = now_seconds() + 8;
  limit_until(reset);
  const std::string single = start({{"selection", {{"name", "まつ"}}}, {"count", 2}});
  wait_waiting(single, 2);
  const Json members = Json::array({{{"name", "アオ"}, {"gender", "female"}}, {{"name", "ミドリ"}, {"gender", "male"}}});
  const std::string cast = start({{"members", members}, {"group", true}}, "/api/cast/generate");
  const Json cast_before = wait_waiting(cast, 2);
  const std::string single_folder = job(single)["folder"], cast_folder = cast_before["folder"];
  const int runs_before = picture_runs();

  // Destroying the ChildProcess ends the server while both jobs still wait.
  server_.reset();  // the program closed while both wait
  start_server();
  // The restarted server lists exactly the two waiting jobs again. They are matched by folder
  // rather than by their old ids.
  const Json jobs = Json::parse(http_request(port_, "GET", "/api/jobs").body)["jobs"];
  ASSERT_EQ(jobs.size(), 2u) << jobs.dump();
  std::map<std::string, Json> by_folder;
  for (const Json& record : jobs) by_folder[record["folder"].get<std::string>()] = record;
  ASSERT_EQ(by_folder.count(single_folder), 1u) << jobs.dump();
  ASSERT_EQ(by_folder.count(cast_folder), 1u) << jobs.dump();
  const std::string again = by_folder[single_folder]["id"], cast_again = by_folder[cast_folder]["id"];
  // The resumed job keeps the reset time from before the restart.
  EXPECT_EQ(wait_waiting(again, 2)["limit_wait"]["until"], reset);
  EXPECT_EQ(wait_waiting(cast_again, 2)["limit_wait"]["until"], reset);
  EXPECT_EQ(picture_runs(), runs_before) << "the restart spent no run on the limit";

  const Json drawn = wait_done(again);
  EXPECT_EQ(drawn["errors"], Json::array()) << drawn.dump();
  EXPECT_GE(now_seconds(), reset);
  for (const char* name : {"候補1.png", "候補2.png"})
    EXPECT_TRUE(fs::is_regular_file(utf8_path(single_folder) / utf8_path(name))) << name;
  const Json drawn_cast = wait_done(cast_again);
  EXPECT_EQ(drawn_cast["errors"], Json::array()) << drawn_cast.dump();
  EXPECT_EQ(drawn_cast["group_status"], "完了") << drawn_cast.dump();
  // The cast's folder gets both member pictures, the group picture and the line-up picture.
  for (const char* name : {"01_アオ.png", "02_ミドリ.png", "集合絵.png", "並び_カラー.png"})
    EXPECT_TRUE(fs::is_regular_file(utf8_path(cast_folder) / utf8_path(name))) << name;
  // Both folders are complete in the history.
  const Json listed = Json::parse(http_request(port_, "GET", "/api/history?limit=50").body);
  // Every history entry is checked for no failed slots, no unfinished pictures and no limit_wait.
  for (const Json& entry : listed["entries"]) {
    EXPECT_EQ(entry["failed_slots"], Json::array()) << entry.dump();
    EXPECT_EQ(entry["unfinished"], Json::array()) << entry.dump();
    EXPECT_FALSE(entry.contains("limit_wait")) << entry.dump();
  }
}

}  // namespace
}  // namespace mirune
