// Drawing one failed picture again, end to end: mirune-server with the
// stand-in tools behind a wrapper that fails the tool runs the test names (by
// their order), real jobs whose candidate, member or group picture fails,
// and POST /api/redo on their folders as the history lists them.
// Loopback only; every wait is bounded.
#include <gtest/gtest.h>

#include <regex>
#include <set>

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

// A header line ending in CRLF, appended to the request headers of each JSON POST.
const char kJson[] = "Content-Type: application/json\r\n";

class RedoE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    mirune::testing::link_resource_tree(src_.path());
    // The stand-in codex, but the drawing runs whose numbers (in the order
    // they start) are listed in fail_runs end as the tool does when busy.
    spit(bin_.path() / "codex",
         "#!/bin/bash\n"
         "if [ \"$1\" = exec ]; then\n"
         "  exec 9>>'" + runs().string() + ".lock'\n"
         "  flock 9; n=$(( $(cat '" + runs().string() + "' 2>/dev/null || echo 0) + 1 )); echo $n > '" +
             runs().string() + "'; flock -u 9\n"
         "  for f in $(cat '" + (work_.path() / "fail_runs").string() + "' 2>/dev/null); do\n"
         "    [ \"$f\" = \"$n\" ] && export MIRUNE_STANDIN_CODEX=500\n"
         "  done\n"
         "fi\n"
         "exec '" + (mirune::testing::stand_ins_dir() / "codex").string() + "' \"$@\" 9>&-\n");
    // owner_all includes the execute bit, which the server needs to run the script.
    fs::permissions(bin_.path() / "codex", fs::perms::owner_all);
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{MIRUNE_SERVER_EXECUTABLE, "--port", "0", "--no-browser", "--no-quota-refresh"},
        std::map<std::string, std::optional<std::string>>{
            {"HOME", home_.path().string()},
            {"MIRUNE_SOURCE_ROOT", src_.path().string()},
            {"MIRUNE_STANDIN_RECORD", record_.path().string()},
            {"PATH", bin_.path().string() + ":" + mirune::testing::stand_ins_dir().string() + ":/usr/bin:/bin"},
            {"DISPLAY", std::nullopt}},
        work_.path());
    ASSERT_TRUE(server_->wait_for_output("（止めるときは Ctrl+C）\n", 60s)) << server_->err();
    std::smatch m;
    const std::string out = server_->out();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("127\\.0\\.0\\.1:(\\d+)")));
    port_ = std::stoi(m[1]);
  }

  fs::path runs() const { return work_.path() / "runs"; }
  // Space-separated run numbers. It must be written before the job starts, and a missing file
  // means no run fails.
  void fail_runs(const std::string& numbers) { spit(work_.path() / "fail_runs", numbers); }

  std::string post_job(const std::string& path, const Json& body) {
    const auto reply = http_request(port_, "POST", path, body.dump(), kJson);
    EXPECT_EQ(reply.status, 200) << path << " " << reply.body;
    // On a non-200 reply the id is "", and the failed EXPECT above shows the reply.
    return reply.status == 200 ? Json::parse(reply.body)["id"].get<std::string>() : "";
  }

  Json job(const std::string& id) { return Json::parse(http_request(port_, "GET", "/api/job/" + id).body); }

  Json wait_done(const std::string& id) {
    Json record;
    // 1200 polls of 50 ms come to 60 s, plus the time the requests take.
    for (int i = 0; i < 1200; ++i) {  // 60 s at least
      record = job(id);
      if (record["done"] == true) return record;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "job " << id << " never ended: " << record.dump();
    return record;
  }

  // POST /api/redo; the reply's JSON.
  Json redo(const Json& body, int expected) {
    // The reply is parsed as JSON whatever its status, so error replies yield their "error" text.
    const auto reply = http_request(port_, "POST", "/api/redo", body.dump(), kJson);
    EXPECT_EQ(reply.status, expected) << body.dump() << " -> " << reply.body;
    return Json::parse(reply.body);
  }

  // The history's entry of a folder.
  Json entry(const std::string& folder) {
    // Only the first 50 history entries are searched; a folder further back is reported as
    // missing.
    const Json page = Json::parse(http_request(port_, "GET", "/api/history?limit=50").body);
    for (const Json& e : page["entries"]) {
      if (e["folder"] == folder) return e;
    }
    ADD_FAILURE() << "no entry " << folder;
    return Json();
  }

  // The recipe a picture carries, as the service reads it back.
  Json carried(const fs::path& png) {
    // Sends the PNG bytes themselves, and returns the "recipe" member the service reads out of
    // them.
    const auto reply = http_request(port_, "POST", "/api/recipe/picture", slurp(png), "Content-Type: image/png\r\n");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.status == 200 ? Json::parse(reply.body)["recipe"] : Json();
  }

  // Every request the tool was given, as the stand-in recorded them.
  std::set<std::string> prompts() {
    std::set<std::string> seen;
    for (const auto& e : fs::directory_iterator(record_.path())) {
      const std::string name = e.path().filename().string();
      // Every .stdin file counts; the set merges identical requests, so a size of 1 means every
      // run got the same text.
      if (name.size() > 6 && name.compare(name.size() - 6, 6, ".stdin") == 0) seen.insert(slurp(e.path()));
    }
    return seen;
  }

  // The last component of the record's folder path, the name history entries and /api/redo use as
  // "folder".
  static std::string name_of(const Json& record) { return path_utf8(utf8_path(record["folder"].get<std::string>()).filename()); }

  // The width of a PNG from its header.
  static unsigned png_width(const std::string& bytes) {
    if (bytes.size() < 24) return 0;
    return (unsigned(uint8_t(bytes[16])) << 24) | (unsigned(uint8_t(bytes[17])) << 16) |
           (unsigned(uint8_t(bytes[18])) << 8) | unsigned(uint8_t(bytes[19]));
  }

  TempDir src_, home_, work_, bin_, record_;
  std::unique_ptr<ChildProcess> server_;
  int port_ = 0;
};

TEST_F(RedoE2E, AFailedCandidateIsDrawnAgainUnderItsOwnNameAndTheOthersStay) {
  // The two candidates may start in either order, so the failed candidate is found from the
  // error's prefix, not assumed.
  fail_runs("2");
  const Json first = wait_done(post_job("/api/generate", {{"selection", {{"name", "リン"}}}, {"count", 2}}));
  ASSERT_EQ(first["errors"].size(), 1u) << first.dump();
  const int failed = first["errors"][0].get<std::string>().rfind("候補1:", 0) == 0 ? 1 : 2;
  // With two candidates, 3 - failed is the other one: 1 gives 2 and 2 gives 1.
  const int kept = 3 - failed;
  const std::string folder = name_of(first);
  const fs::path dir = utf8_path(first["folder"].get<std::string>());
  const std::string kept_bytes = slurp(dir / fs::u8path("候補" + std::to_string(kept) + ".png"));
  EXPECT_EQ(entry(folder)["failed_slots"], Json::array({failed}));

  // path is the record's full folder path and must match folder; the redo test below shows a
  // mismatched path gives 404.
  const std::string id = redo({{"folder", folder}, {"path", first["folder"]}, {"picture", failed}}, 200)["id"];
  const Json again = wait_done(id);
  EXPECT_EQ(again["errors"], Json::array()) << again.dump();
  EXPECT_EQ(again["redo"], (Json{{"folder", folder}, {"picture", failed}}));
  EXPECT_EQ(again["folder"], first["folder"]);
  // The job that draws again reports the folder's pictures, two here, not only the one it drew.
  EXPECT_EQ(again["images"].size(), 2u) << again.dump();

  const fs::path drawn = dir / fs::u8path("候補" + std::to_string(failed) + ".png");
  ASSERT_TRUE(fs::is_regular_file(drawn));
  // The candidate that was already drawn keeps its exact bytes.
  EXPECT_EQ(slurp(dir / fs::u8path("候補" + std::to_string(kept) + ".png")), kept_bytes);
  const Json recipe = carried(drawn);
  EXPECT_EQ(recipe["candidate"], failed);
  EXPECT_EQ(recipe["prompt"], first["prompt"]);
  // The failed run and the run that draws again had the same request, so the set holds one text.
  EXPECT_EQ(prompts().size(), 1u) << "the picture drawn again had another request";
  EXPECT_EQ(Json::parse(slurp(dir / "slots.json")), (Json{{"count", 2}, {"failed", Json::array()}}));
  const Json listed = entry(folder);
  EXPECT_EQ(listed["failed"], Json::array());
  EXPECT_EQ(listed["pictures"].size(), 2u);
  EXPECT_EQ(listed["stopped"], false);

  // Only a missing picture of a listed folder is drawn again.
  EXPECT_EQ(redo({{"folder", folder}, {"picture", failed}}, 409)["error"],
            "候補" + std::to_string(failed) + "はもうできています。履歴を読み直してください。");
  EXPECT_EQ(redo({{"folder", folder}, {"picture", 3}}, 400)["error"], "その候補はこの記録にありません。");
  EXPECT_EQ(redo({{"folder", folder}}, 400)["error"], "描き直す候補を指定してください。");
  EXPECT_EQ(http_request(port_, "POST", "/api/redo", Json{{"folder", folder}, {"picture", "group"}}.dump(), kJson).status,
            400);
  // The symlink beside the real folder must not be accepted as a way into it.
  fs::create_directory_symlink(dir, dir.parent_path() / "link");
  // Each body names no listed folder and must get 404: "..", the symlink, a name ending in "/..",
  // an absolute path, a path that does not match the folder, and a name with no folder.
  for (const Json& body : std::vector<Json>{{{"folder", ".."}, {"picture", 1}},
                                            {{"folder", "link"}, {"picture", 1}},
                                            {{"folder", folder + "/.."}, {"picture", 1}},
                                            {{"folder", path_utf8(dir)}, {"picture", 1}},
                                            {{"folder", folder}, {"path", "/tmp/" + folder}, {"picture", 1}},
                                            {{"folder", "250101-000000_なし"}, {"picture", 1}}}) {
    EXPECT_EQ(redo(body, 404)["error"], "その記録が見つかりません。履歴を読み直してください。") << body.dump();
  }
}

TEST_F(RedoE2E, AFolderThatAJobWritesIntoIsRefused) {
  // Every run hangs: the job and then the picture drawn again keep their folder busy.
  const std::string id = post_job("/api/generate", {{"selection", {{"name", "途中"}, {"free", "standin-hang"}}}});
  Json record;
  // Polls until the record names its folder, which can happen before any picture is done.
  for (int i = 0; i < 1200 && !record.contains("folder"); ++i, std::this_thread::sleep_for(50ms)) record = job(id);
  ASSERT_TRUE(record.contains("folder")) << record.dump();
  const std::string folder = name_of(record);
  EXPECT_EQ(redo({{"folder", folder}, {"picture", 1}}, 409)["error"],
            "この記録はまだ生成中です。終わってから、もう一度描いてください。");
  http_request(port_, "POST", "/api/stop", Json{{"id", id}}.dump(), kJson);
  wait_done(id);

  // Once the job has ended, drawing again is accepted, and the new job makes the folder busy in
  // its turn.
  const std::string again = redo({{"folder", folder}, {"picture", 1}}, 200)["id"];
  EXPECT_EQ(redo({{"folder", folder}, {"picture", 1}}, 409)["error"],
            "この記録はまだ生成中です。終わってから、もう一度描いてください。");
  EXPECT_EQ(http_request(port_, "POST", "/api/stop", Json{{"id", again}}.dump(), kJson).status, 200);
  const Json stopped = wait_done(again);
  EXPECT_EQ(stopped["causes"], Json::array({"stopped"})) << stopped.dump();
  EXPECT_EQ(stopped["errors"][0], "候補1: 中止しました");
}

TEST_F(RedoE2E, AFailedMemberIsDrawnAgainAndTheLineupIsMadeAgainWithEveryone) {
  // Run 1 fails, but which member it draws is not fixed, so the failed member is found by its
  // missing image.
  fail_runs("1");
  const Json members = Json::array({{{"name", "アオ"}, {"gender", "female"}},
                                    {{"name", "ミドリ"}, {"gender", "male"}},
                                    {{"name", "アカ"}, {"gender", "female"}}});
  const Json first = wait_done(post_job("/api/cast/generate", {{"members", members}}));
  int failed = 0;
  for (size_t i = 0; i < first["members"].size(); ++i) {
    if (!first["members"][i].contains("image")) failed = static_cast<int>(i + 1);
  }
  ASSERT_GT(failed, 0) << first.dump();
  const std::string note = "ラインナップは 3 人中 2 人で作りました";
  EXPECT_EQ(first["lineup_note"], note);
  const std::string folder = name_of(first);
  const fs::path dir = utf8_path(first["folder"].get<std::string>());
  // With two of three members the colour sheet is 800 pixels wide; once the member is drawn again,
  // both sheets are 1200.
  EXPECT_EQ(png_width(slurp(dir / fs::u8path("並び_カラー.png"))), 800u);
  Json listed = entry(folder);
  EXPECT_EQ(listed["lineup_note"], note);
  EXPECT_EQ(listed["failed_slots"], Json::array({failed}));
  const std::string name = members[failed - 1]["name"];

  const Json again = wait_done(redo({{"folder", folder}, {"picture", failed}}, 200)["id"]);
  EXPECT_EQ(again["errors"], Json::array()) << again.dump();
  // Member pictures are "0" plus the member number, "_", the name and ".png"; with three members
  // the number is always one digit.
  EXPECT_EQ(again["members"][failed - 1]["image"],
            "/files/" + folder + "/0" + std::to_string(failed) + "_" + name + ".png");
  EXPECT_FALSE(again.contains("lineup_note")) << again.dump();
  EXPECT_EQ(again["lineup"].size(), 2u);
  EXPECT_EQ(png_width(slurp(dir / fs::u8path("並び_カラー.png"))), 1200u);
  EXPECT_EQ(png_width(slurp(dir / fs::u8path("並び_白黒.png"))), 1200u);
  EXPECT_EQ(carried(dir / fs::u8path("0" + std::to_string(failed) + "_" + name + ".png"))["member"], failed);
  // After drawing again, slots.json records no failure and a lineup of members 1 to 3.
  EXPECT_EQ(Json::parse(slurp(dir / "slots.json")),
            (Json{{"count", 3}, {"failed", Json::array()}, {"lineup", {1, 2, 3}}}));
  listed = entry(folder);
  EXPECT_FALSE(listed.contains("lineup_note")) << listed.dump();
  EXPECT_EQ(listed["failed"], Json::array());
  EXPECT_EQ(redo({{"folder", folder}, {"picture", failed}}, 409)["error"],
            name + "の画像はもうできています。履歴を読み直してください。");
  // This cast did not ask for a group picture, so drawing one again is refused with 409.
  EXPECT_EQ(redo({{"folder", folder}, {"picture", "group"}}, 409)["error"], "このキャストでは集合絵を頼んでいません。");
}

TEST_F(RedoE2E, AFailedGroupPictureIsDrawnAgainFromTheMembers) {
  fail_runs("3");  // the two members first, then the group picture
  const Json members = Json::array({{{"name", "ソラ"}}, {{"name", "ウミ"}}});
  const Json first = wait_done(post_job("/api/cast/generate", {{"members", members}, {"group", true}}));
  EXPECT_EQ(first["group_status"], "失敗") << first.dump();
  const std::string folder = name_of(first);
  const fs::path dir = utf8_path(first["folder"].get<std::string>());
  Json listed = entry(folder);
  EXPECT_EQ(listed["failed"], Json::array({"集合絵"}));
  EXPECT_EQ(listed["failed_slots"], Json::array({"group"}));
  // Kept to check that drawing the group again leaves the member pictures alone.
  const std::string member_bytes = slurp(dir / fs::u8path("01_ソラ.png"));

  const Json again = wait_done(redo({{"folder", folder}, {"picture", "group"}}, 200)["id"]);
  EXPECT_EQ(again["errors"], Json::array()) << again.dump();
  EXPECT_EQ(again["group_status"], "完了");
  EXPECT_EQ(again["group"], "/files/" + folder + "/集合絵.png");
  EXPECT_EQ(carried(dir / fs::u8path("集合絵.png"))["picture"], "group");
  EXPECT_EQ(slurp(dir / fs::u8path("01_ソラ.png")), member_bytes);
  EXPECT_EQ(Json::parse(slurp(dir / "slots.json"))["group"], "made");
  listed = entry(folder);
  EXPECT_EQ(listed["failed"], Json::array());
  // The entry lists three pictures: two members and the group picture.
  EXPECT_EQ(listed["pictures"].size(), 3u);
  EXPECT_EQ(redo({{"folder", folder}, {"picture", "group"}}, 409)["error"], "集合絵はもうできています。履歴を読み直してください。");
  EXPECT_EQ(redo({{"folder", folder}, {"picture", 1}}, 409)["error"], "ソラの画像はもうできています。履歴を読み直してください。");
}

TEST_F(RedoE2E, EveryFailureKeepsItsCauseUntilItsPictureIsDrawn) {
  // Runs 1 to 3 are the three candidates, run 4 draws 候補1 again and succeeds, and run 5 draws 候補2
  // again and fails.
  fail_runs("1 2 3 5");  // the three candidates, then the second picture drawn again
  const Json first = wait_done(post_job("/api/generate", {{"selection", {{"name", "ワケ"}}}, {"count", 3}}));
  ASSERT_EQ(first["errors"].size(), 3u) << first.dump();
  const std::string folder = name_of(first);
  const fs::path dir = utf8_path(first["folder"].get<std::string>());
  // failures is keyed by candidate number as a string, and each entry holds a cause and the tool's
  // message.
  const Json failures = Json::parse(slurp(dir / "slots.json"))["failures"];
  for (const char* n : {"1", "2", "3"}) {
    EXPECT_EQ(failures[n]["cause"], "service_busy") << failures.dump();
    EXPECT_NE(failures[n]["message"].get<std::string>().find("high demand"), std::string::npos) << failures.dump();
  }
  Json listed = entry(folder);
  EXPECT_EQ(listed["failed_causes"], Json::array({"service_busy", "service_busy", "service_busy"}));
  EXPECT_EQ(listed["failed_messages"][0], failures["1"]["message"]);

  // The job that draws 候補1 again explains the other two from the start.
  const std::string id = redo({{"folder", folder}, {"picture", 1}}, 200)["id"];
  // Read at once, before the job ends: its errors and causes already list the two candidates it
  // does not draw.
  const Json started = job(id);
  EXPECT_EQ(started["errors"], Json::array({"候補2: " + failures["2"]["message"].get<std::string>(),
                                            "候補3: " + failures["3"]["message"].get<std::string>()}));
  EXPECT_EQ(started["causes"], Json::array({"service_busy", "service_busy"}));
  EXPECT_EQ(wait_done(id)["images"].size(), 1u);
  // The failure of 候補1 is removed from slots.json once it is drawn; the other two stay.
  EXPECT_EQ(Json::parse(slurp(dir / "slots.json"))["failures"].size(), 2u);
  listed = entry(folder);
  EXPECT_EQ(listed["failed"], Json::array({"候補2", "候補3"}));
  EXPECT_EQ(listed["failed_causes"], Json::array({"service_busy", "service_busy"}));

  // Failing again keeps the new words; the one left as it was keeps its own.
  const Json again = wait_done(redo({{"folder", folder}, {"picture", 2}}, 200)["id"]);
  // 候補2 fails again and 候補3 is left as it was, so two busy causes remain and the entry still lists
  // 2 and 3.
  EXPECT_EQ(again["causes"], Json::array({"service_busy", "service_busy"})) << again.dump();
  EXPECT_EQ(entry(folder)["failed_slots"], Json::array({2, 3}));
}

TEST_F(RedoE2E, ACastWhoseMembersAllFailedCanHaveItsGroupPictureOnceTheyAreDrawnAgain) {
  // Both members fail, and the group picture then fails with too_few_pictures.
  fail_runs("1 2");
  const Json members = Json::array({{{"name", "ハル"}}, {{"name", "ナツ"}}});
  const Json first = wait_done(post_job("/api/cast/generate", {{"members", members}, {"group", true}}));
  EXPECT_EQ(first["want_group"], true) << first.dump();
  const std::string folder = name_of(first);
  Json listed = entry(folder);
  EXPECT_EQ(listed["failed_slots"], Json::array({1, 2, "group"}));
  EXPECT_EQ(listed["failed_causes"], Json::array({"service_busy", "service_busy", "too_few_pictures"}));

  const Json one = wait_done(redo({{"folder", folder}, {"picture", 1}}, 200)["id"]);
  EXPECT_EQ(one["want_group"], true) << one.dump();
  // With one member drawn there are still too few pictures, and the errors list the failed member
  // before the group picture.
  EXPECT_EQ(one["causes"], Json::array({"service_busy", "too_few_pictures"})) << one.dump();
  EXPECT_EQ(one["errors"][0].get<std::string>().rfind("ナツ: ", 0), 0u) << one.dump();
  EXPECT_EQ(one["errors"][1].get<std::string>().rfind("集合絵: ", 0), 0u) << one.dump();
  const Json two = wait_done(redo({{"folder", folder}, {"picture", 2}}, 200)["id"]);
  // With both members drawn, only the group picture's cause remains, and the lineup now has both
  // sheets.
  EXPECT_EQ(two["causes"], Json::array({"too_few_pictures"})) << two.dump();
  EXPECT_EQ(two["lineup"].size(), 2u) << two.dump();
  EXPECT_EQ(entry(folder)["failed_slots"], Json::array({"group"}));

  const Json group = wait_done(redo({{"folder", folder}, {"picture", "group"}}, 200)["id"]);
  EXPECT_EQ(group["group_status"], "完了") << group.dump();
  EXPECT_EQ(entry(folder)["failed"], Json::array());
  // Once the group is drawn, slots.json has no failures key at all.
  EXPECT_FALSE(Json::parse(slurp(utf8_path(first["folder"].get<std::string>()) / "slots.json")).contains("failures"));
}

}  // namespace
}  // namespace mirune
