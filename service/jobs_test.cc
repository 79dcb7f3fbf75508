/*
 * Drives api_generate end to end against JobFixture's fake engine. It checks the job record, the
 * folder's files, the pictures' recipes and the history. generate posts a body and also checks
 * that the reply is only an id; wait_done then polls until the record says done. Tests steer the
 * draws through failing and before_draw. before_draw runs on a drawing thread, so any test state
 * it shares is guarded by a mutex.
 */
#include "service/jobs.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <yaml-cpp/yaml.h>

#include "common/files.h"
#include "http/request.h"
#include "results/history.h"
#include "results/picture_recipe.h"
#include "results/small_pictures.h"
#include "service/jobs_testing.h"
#include "service/tool_gate.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;
using testing::JobFixture;

class JobsTest : public JobFixture {
 protected:
  std::string generate(const Json& body) {
    const HttpReply reply = post(api_generate, body);
    EXPECT_EQ(reply.status, 200);
    const Json answer = Json::parse(reply.body);
    EXPECT_EQ(keys(answer), std::vector<std::string>{"id"});
    return answer["id"].get<std::string>();
  }
};

// Nothing fails here, so images match the clamped count. "3" gives 3, and true and false both end
// at 1 after the clamp.
TEST_F(JobsTest, CountIsCutTowardZeroAndClampedToOneToFour) {
  const std::pair<Json, int> cases[] = {
      {0, 1}, {-5, 1}, {9, 4}, {2.7, 2}, {"3", 3}, {true, 1}, {false, 1}, {4, 4},
  };
  for (const auto& [count, want] : cases) {
    const std::string id = generate({{"selection", {{"name", "c"}}}, {"count", count}});
    const Json record = wait_done(id);
    EXPECT_EQ(record["count"], want) << count.dump();
    EXPECT_EQ(record["images"].size(), static_cast<size_t>(want)) << count.dump();
  }
  EXPECT_EQ(wait_done(generate(Json::object()))["count"], 1);  // no count at all
  // post calls the endpoint directly, so a RequestError surfaces as an exception rather than a 400
  // reply. The unchanged table size shows that no record was added.
  for (const Json& bad : {Json(nullptr), Json::array(), Json::object(), Json("three"), Json("2.5")}) {
    const size_t before = job_table().size();
    EXPECT_THROW(post(api_generate, {{"count", bad}}), RequestError) << bad.dump();
    EXPECT_EQ(job_table().size(), before) << "no job for a count of " << bad.dump();
  }
}

TEST_F(JobsTest, SecondOfThreeCandidatesFailsAndTheJobStillEnds) {
  // The fake throws EngineError("service_busy", "描けません") for 候補2. The record keeps the message
  // behind "候補2: " and the cause separately, while 候補1 and 候補3 still land.
  failing = {"候補2.png"};
  const Json record = wait_done(generate({{"selection", {{"name", "あおい"}}}, {"count", 3}}));
  EXPECT_EQ(record["images"].size(), 2u);
  EXPECT_EQ(record["errors"], Json::array({"候補2: 描けません"}));
  EXPECT_EQ(record["causes"], Json::array({"service_busy"})) << "the engine's cause, beside its message";
  EXPECT_EQ(record["done"], true);
  // "seconds" comes last and only once the job is done (compare
  // RecordWhileDrawingHasFilesButNoSeconds).
  EXPECT_EQ(keys(record), (std::vector<std::string>{"id", "count", "images", "errors", "causes", "done", "started", "waiting", "folder",
                                                     "prompt", "db_entry", "seconds"}));
  EXPECT_TRUE(RE2::FullMatch(record["id"].get<std::string>(), "[0-9a-f]{12}"));
  EXPECT_TRUE(record["seconds"].is_number_integer());
  const std::string folder_name = path_utf8(utf8_path(record["folder"].get<std::string>()).filename());
  for (const Json& url : record["images"]) {
    const std::string text = url.get<std::string>();
    EXPECT_TRUE(text == "/files/" + folder_name + "/候補1.png" || text == "/files/" + folder_name + "/候補3.png")
        << text;
    EXPECT_TRUE(fs::exists(utf8_path(record["folder"].get<std::string>()) / utf8_path(text.substr(text.rfind('/') + 1))));
  }
}

// A job whose every candidate fails still ends, with an empty images array and one error per
// candidate.
TEST_F(JobsTest, AllCandidatesFailing) {
  failing = {"候補1.png", "候補2.png"};
  const Json record = wait_done(generate({{"count", 2}}));
  EXPECT_EQ(record["images"], Json::array());
  EXPECT_EQ(record["errors"].size(), 2u);
}

TEST_F(JobsTest, ImagesAppearInTheOrderTheCandidatesFinished) {
  std::string id;
  std::mutex id_mu;
  // Candidate 1's draw blocks until the other two images are in the record, so 候補1 must come last.
  // The id may not be known yet when the draw starts, so it is read under id_mu. Both loops are
  // bounded (2000 × 2 ms), so a broken job cannot hang the test.
  before_draw = [&](const std::string& file) {
    if (file != "候補1.png") return;
    std::string job;
    for (int i = 0; i < 2000 && job.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::lock_guard<std::mutex> lock(id_mu);
      job = id;
    }
    for (int i = 0; i < 2000 && poll(job)["images"].size() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  {
    std::lock_guard<std::mutex> lock(id_mu);
    id = generate({{"selection", {{"name", "x"}}}, {"count", 3}});
  }
  const Json record = wait_done(id);
  ASSERT_EQ(record["images"].size(), 3u);
  EXPECT_NE(record["images"][2].get<std::string>().find("/候補1.png"), std::string::npos);
}

TEST_F(JobsTest, RecordWhileDrawingHasFilesButNoSeconds) {
  Json seen;
  std::mutex seen_mu;
  // The snapshot is taken mid-draw. It has no "seconds" yet, and recipe.json and character_db.yaml
  // already exist.
  before_draw = [&](const std::string&) {
    std::lock_guard<std::mutex> lock(seen_mu);
    seen = running_record();
  };
  wait_done(generate({{"selection", {{"name", "mid"}}}}));
  std::lock_guard<std::mutex> lock(seen_mu);
  EXPECT_EQ(keys(seen), (std::vector<std::string>{"id", "count", "images", "errors", "causes", "done", "started", "waiting", "folder",
                                                   "prompt", "db_entry"}));
  EXPECT_TRUE(fs::exists(utf8_path(seen["folder"].get<std::string>()) / "recipe.json"));
  EXPECT_TRUE(fs::exists(utf8_path(seen["folder"].get<std::string>()) / "character_db.yaml"));
}

// A file clock of a coarse step (a second on FAT drives and in MinGW's
// std::filesystem) shows no change made within the step of an earlier read:
// the history still lists a job as it ended the moment its record says so.
TEST_F(JobsTest, TheHistoryShowsAJobAsItEndedWhateverTheFileClocksStep) {
  fs::path folder;
  fs::file_time_type folder_time, root_time;
  // Mid-job the history shows one entry with no pictures. The folder's and the output root's times
  // are saved so they can be put back later.
  before_draw = [&](const std::string&) {
    const Json page = history_page(out_dir(), {});
    ASSERT_EQ(page["entries"].size(), 1u) << page.dump();
    EXPECT_TRUE(page["entries"][0]["pictures"].empty());
    folder = utf8_path(running_record()["folder"].get<std::string>());
    folder_time = fs::last_write_time(folder);
    root_time = fs::last_write_time(out_dir());
  };
  const Json record = wait_done(generate({{"selection", {{"name", "時計"}}}, {"count", 1}}));
  ASSERT_EQ(record["images"].size(), 1u);
  // Everything the job did since fell within the clock's step.
  fs::last_write_time(folder, folder_time);
  // With both times restored, the clocks show no change since the first read. The history must
  // still list the one picture.
  fs::last_write_time(out_dir(), root_time);
  const Json page = history_page(out_dir(), {});
  ASSERT_EQ(page["entries"].size(), 1u);
  EXPECT_EQ(page["entries"][0]["pictures"].size(), 1u) << page.dump();
}

TEST_F(JobsTest, CandidatesWaitForTheirTurnAndTheRecordSaysWhich) {
  // With a limit of 1 the candidates draw one at a time, in slot order. Each slot leaves the
  // waiting list as its draw begins: 候補1 sees {2, 3}, 候補2 sees {3}, and 候補3 sees nothing. The
  // limit is put back afterwards.
  tool_gate().set_limit(1);
  std::mutex seen_mu;
  std::map<std::string, Json> waiting_at;  // file name -> the waiting list when it began
  before_draw = [&](const std::string& name) {
    std::lock_guard<std::mutex> lock(seen_mu);
    waiting_at[name] = running_record()["waiting"];
  };
  const Json record = wait_done(generate({{"selection", {{"name", "順番"}}}, {"count", 3}}));
  tool_gate().set_limit(TOOL_RUNS_DEFAULT);
  std::lock_guard<std::mutex> lock(seen_mu);
  EXPECT_EQ(waiting_at["候補1.png"], Json::array({2, 3}));
  EXPECT_EQ(waiting_at["候補2.png"], Json::array({3}));
  EXPECT_EQ(waiting_at["候補3.png"], Json::array());
  EXPECT_EQ(record["waiting"], Json::array());
  EXPECT_EQ(record["images"].size(), 3u);
}

// (A folder removed whole is not made again: tests/e2e/history_delete_e2e_test.cc.)
TEST_F(JobsTest, RecordFilesRemovedWhileDrawingAreWrittenAgain) {
  std::string folder;
  // Both record files are removed during the first draw. After the job they exist again, matching
  // the record's db_entry and prompt.
  before_draw = [&](const std::string& name) {
    if (name != "候補1.png") return;
    folder = running_record()["folder"].get<std::string>();
    fs::remove(utf8_path(folder) / "recipe.json");
    fs::remove(utf8_path(folder) / "character_db.yaml");
  };
  const Json record = wait_done(generate({{"selection", {{"name", "消える"}}}, {"count", 1}}));
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(read_file(utf8_path(folder) / "character_db.yaml"), record["db_entry"].get<std::string>());
  EXPECT_EQ(Json::parse(read_file(utf8_path(folder) / "recipe.json"))["prompt"], record["prompt"]);
}

TEST_F(JobsTest, FolderNameComesFromTheTrimmedCleanedName) {
  // The name is trimmed and '/' and spaces become '_': "  a/b c  " gives "_a_b_c". A name of
  // blanks only, or null, gives "_新キャラ".
  const std::pair<Json, std::string> cases[] = {
      {"  a/b c  ", "_a_b_c"},
      {"   ", "_新キャラ"},
      {"\xE3\x80\x80", "_新キャラ"},
      {nullptr, "_新キャラ"},
  };
  for (const auto& [name, suffix] : cases) {
    const Json record = wait_done(generate({{"selection", {{"name", name}, {"gender", "mascot"}}}}));
    const std::string folder = path_utf8(utf8_path(record["folder"].get<std::string>()).filename());
    // Jobs of the same second and name get "_2", "_3", ... after it.
    EXPECT_TRUE(RE2::FullMatch(folder, R"(\d{6}-\d{6})" + RE2::QuoteMeta(suffix) + "(_[0-9]+)?")) << folder;
    EXPECT_EQ(utf8_path(record["folder"].get<std::string>()).parent_path(), out_dir());
  }
}

TEST_F(JobsTest, RecipeAndDatabaseFilesHoldTheBuild) {
  // The recipe keeps the name untrimmed, with two-space indenting and no final newline. The YAML
  // entry is keyed by the trimmed name, whose file_name is "みどり.png".
  const Json sel = {{"name", "  みどり "}, {"gender", "female"}, {"style", "C"}};
  const Json record = wait_done(generate({{"selection", sel}, {"engine", "xyz"}, {"count", 1}}));
  const fs::path folder = utf8_path(record["folder"].get<std::string>());

  const std::string recipe_text = read_file(folder / "recipe.json");
  EXPECT_NE(recipe_text.back(), '\n');
  EXPECT_NE(recipe_text.find("\n  \"selection\": {\n    \"name\": \"  みどり \",\n"), std::string::npos);
  const Json recipe = Json::parse(recipe_text);
  EXPECT_EQ(keys(recipe), (std::vector<std::string>{"selection", "engine", "prompt", "refs", "created"}));
  EXPECT_EQ(recipe["selection"], sel);
  EXPECT_EQ(recipe["engine"], "xyz");  // recorded as it came ...
  EXPECT_EQ(draws().at(0).engine, "codex");  // ... and drawn by Codex
  EXPECT_EQ(recipe["prompt"], record["prompt"]);
  EXPECT_EQ(draws().at(0).prompt, record["prompt"]);
  EXPECT_EQ(Json(draws().at(0).refs), recipe["refs"]);
  EXPECT_TRUE(RE2::FullMatch(recipe["created"].get<std::string>(), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)"));

  const std::string yaml = read_file(folder / "character_db.yaml");
  EXPECT_EQ(yaml, record["db_entry"].get<std::string>());
  const YAML::Node db = YAML::Load(yaml);
  ASSERT_TRUE(db["みどり"]) << yaml;
  EXPECT_EQ(db["みどり"]["file_name"].as<std::string>(), "みどり.png");
}

TEST_F(JobsTest, MissingOrEmptyValuesTakeTheirDefaults) {
  // Both an empty body and explicit null and empty values give an empty selection and "codex".
  for (const Json& body : {Json::object(), Json{{"selection", nullptr}, {"engine", ""}}}) {
    const Json record = wait_done(generate(body));
    const Json recipe = Json::parse(read_file(utf8_path(record["folder"].get<std::string>()) / "recipe.json"));
    EXPECT_EQ(recipe["selection"], Json::object());
    EXPECT_EQ(recipe["engine"], "codex");
  }
}

TEST_F(JobsTest, FailureBeforeDrawingEndsTheJobWithTheReason) {
  // An unknown style and a non-text name both fail before any draw. Each case ends with one error
  // naming the reason, cause "other", no folder, and seconds last. No draw happens at all.
  const std::pair<Json, std::string> cases[] = {
      {{{"name", "a"}, {"style", "no-such-style"}}, "no-such-style"},
      {{{"name", 5}}, "名前"},
  };
  for (const auto& [sel, reason] : cases) {
    const Json record = wait_done(generate({{"selection", sel}, {"count", 2}}));
    EXPECT_EQ(record["images"], Json::array());
    ASSERT_EQ(record["errors"].size(), 1u) << sel.dump();
    EXPECT_NE(record["errors"][0].get<std::string>().find(reason), std::string::npos) << record["errors"][0];
    EXPECT_EQ(record["causes"], Json::array({"other"}));
    EXPECT_FALSE(record.contains("folder"));
    EXPECT_EQ(keys(record).back(), "seconds");
  }
  EXPECT_TRUE(draws().empty());
}

TEST_F(JobsTest, TwoJobsWithTheSameNameNeverShareAFolder) {
  // The same name within the same second gets a "_2"-style suffix. Each folder's recipe keeps its
  // own job's prompt.
  const std::string a = generate({{"selection", {{"name", "同名"}}}, {"count", 2}});
  const std::string b = generate({{"selection", {{"name", "同名"}}}, {"count", 2}});
  const Json ra = wait_done(a), rb = wait_done(b);
  EXPECT_NE(ra["folder"], rb["folder"]);
  for (const Json& r : {ra, rb}) {
    EXPECT_EQ(r["images"].size(), 2u);
    const Json recipe = Json::parse(read_file(utf8_path(r["folder"].get<std::string>()) / "recipe.json"));
    EXPECT_EQ(recipe["prompt"], r["prompt"]);
  }
}

TEST_F(JobsTest, JobEndpointFindsOnlyExactIds) {
  const std::string id = generate({{"selection", {{"name", "q"}}}});
  wait_done(id);
  for (const std::string& target :
       std::vector<std::string>{"/api/job/" + id + "?x=1", "/api/job/", "/api/job/nope"}) {
    HttpRequest request;
    request.target = target;
    const HttpReply reply = api_job(request);
    EXPECT_EQ(reply.status, 404) << target;
    EXPECT_EQ(Json::parse(reply.body), Json({{"error", "見つかりません"}})) << target;
  }
}

// What a job leaves for later: its recipe in each picture, the slots it
// asked for, a small picture ready, and its record in the list of the run.
TEST_F(JobsTest, SavedPicturesCarryTheRecipeAndTheRunListsItsJobs) {
  // A folder is left behind for later use. slots.json keeps the count and the failed slot with its
  // cause and message. Each saved picture carries recipe.json plus its "candidate" number, and its
  // small picture is already cached. /api/jobs lists the run's jobs oldest first, each exactly as
  // /api/job/<id> serves it.
  failing = {"候補2.png"};
  const std::string first = generate({{"selection", {{"name", "前"}}}});
  wait_done(first);
  const std::string id = generate({{"selection", {{"name", "あおい"}, {"hair_color", "silver"}}}, {"count", 3}});
  const Json record = wait_done(id);
  const fs::path folder = utf8_path(record["folder"].get<std::string>());

  Json expected = Json::parse(read_file(folder / "recipe.json"));
  for (int n : {1, 3}) {
    expected["candidate"] = n;
    const fs::path picture = folder / utf8_path("候補" + std::to_string(n) + ".png");
    EXPECT_EQ(recipe_in_png(read_file(picture)), expected) << n;
    EXPECT_TRUE(fs::exists(small_pictures().cache_file(out_dir(), {path_utf8(folder.filename()), path_utf8(picture.filename())})));
  }
  EXPECT_EQ(Json::parse(read_file(folder / "slots.json")),
            Json::parse(R"({"count": 3, "failed": [2], "failures": {"2": {"cause": "service_busy", "message": "描けません"}}})"));

  HttpRequest request;
  request.method = "GET";
  request.target = "/api/jobs";
  const Json listed = Json::parse(api_jobs(request).body)["jobs"];
  ASSERT_GE(listed.size(), 2u);
  std::vector<std::string> ids;
  for (const Json& r : listed) ids.push_back(r["id"]);
  const auto at_first = std::find(ids.begin(), ids.end(), first), at_second = std::find(ids.begin(), ids.end(), id);
  ASSERT_TRUE(at_first != ids.end() && at_second != ids.end());
  EXPECT_LT(at_first, at_second) << "oldest first";
  EXPECT_EQ(listed[at_second - ids.begin()], poll(id)) << "each as /api/job/<id> gives it";
}

}  // namespace
}  // namespace mirune
