// Deleting a result from the history, end to end: mirune-server with a
// temporary HOME (whose freedesktop.org trash receives the folders), result
// folders laid out by hand, and requests that try to name anything else.
// Loopback only; every wait is bounded.
#include <gtest/gtest.h>

#include <regex>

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

const std::string kRecipe = R"({"selection": {"gender": "female", "name": "ミク"}, "engine": "codex"})";

class HistoryDeleteE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    mirune::testing::link_resource_tree(src_.path());
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{MIRUNE_SERVER_EXECUTABLE, "--port", "0", "--no-browser", "--no-quota-refresh"},
        std::map<std::string, std::optional<std::string>>{
            {"HOME", home_.path().string()},
            {"XDG_DATA_HOME", std::nullopt},
            {"MIRUNE_SOURCE_ROOT", src_.path().string()},
            {"PATH", mirune::testing::stand_ins_dir().string() + ":/usr/bin:/bin"},
            {"DISPLAY", std::nullopt}},
        work_.path());
    ASSERT_TRUE(server_->wait_for_output("（止めるときは Ctrl+C）\n", 60s)) << server_->err();
    std::smatch m;
    const std::string out = server_->out();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("127\\.0\\.0\\.1:(\\d+)")));
    port_ = std::stoi(m[1]);
  }

  fs::path out_dir() const { return src_.path() / fs::u8path("作ったキャラ"); }
  fs::path trash() const { return home_.path() / ".local" / "share" / "Trash"; }

  // A result folder as a job leaves it: its recipe and one picture.
  static fs::path result(const fs::path& parent, const std::string& name, const std::string& extra = "") {
    const fs::path folder = parent / fs::u8path(name);
    spit(folder / "recipe.json", kRecipe);
    spit(folder / fs::u8path("候補1.png"), "PNG");
    if (!extra.empty()) spit(folder / extra, "{}");
    return folder;
  }

  Json remove(const Json& body, int expected) {
    const auto reply =
        http_request(port_, "POST", "/api/history/delete", body.dump(), "Content-Type: application/json\r\n");
    EXPECT_EQ(reply.status, expected) << body.dump() << " -> " << reply.body;
    return Json::parse(reply.body);
  }

  Json history(const std::string& query = "") {
    const auto reply = http_request(port_, "GET", "/api/history?limit=50" + query);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return Json::parse(reply.body);
  }

  std::vector<std::string> listed(const std::string& query = "") {
    std::vector<std::string> names;
    const Json page = history(query);
    for (const Json& entry : page["entries"]) names.push_back(entry["folder"]);
    return names;
  }

  TempDir src_, home_, work_;
  std::unique_ptr<ChildProcess> server_;
  int port_ = 0;
};

TEST_F(HistoryDeleteE2E, RefusesAnythingButAListedResultFolderOfTheOutputFolder) {
  const fs::path kept = result(out_dir(), "250101-000000_ミク");
  const fs::path outside = result(src_.path() / "elsewhere", "250101-000000_ミク");
  result(src_.path(), "250101-000009_beside");  // beside the output folder, not in it
  fs::create_directory_symlink(outside, out_dir() / "250101-000001_link");
  fs::create_directories(out_dir() / "250101-000002_notes");
  spit(out_dir() / "250101-000002_notes" / "memo.txt", "mine");
  spit(out_dir() / "250101-000003_file.json", kRecipe);
  ASSERT_EQ(listed(), std::vector<std::string>{"250101-000000_ミク"});

  const std::string outside_path = path_utf8(outside);
  const std::vector<Json> refused = {
      {{"folder", ""}},
      {{"folder", ".."}},
      {{"folder", "."}},
      {{"folder", "../250101-000009_beside"}},
      {{"folder", "../elsewhere/250101-000000_ミク"}},
      {{"folder", "250101-000000_ミク/"}},
      {{"folder", "250101-000000_ミク/../../elsewhere/250101-000000_ミク"}},
      {{"folder", "250101-000001_link"}},            // a link to a result folder
      {{"folder", "250101-000001_link"}, {"for_good", true}},
      {{"folder", "250101-000002_notes"}},           // a folder holding no recipe
      {{"folder", "250101-000003_file.json"}},       // not a folder
      {{"folder", "250101-000004_gone"}},
      {{"folder", outside_path}},
      {{"folder", "250101-000000_ミク"}, {"path", outside_path}},  // not an output folder of this run
      {{"folder", "250101-000000_ミク"}, {"path", path_utf8(out_dir() / "x" / ".." / "250101-000000_ミク")}},
  };
  for (const Json& body : refused) {
    EXPECT_EQ(remove(body, 404)["error"], "その記録が見つかりません。履歴を読み直してください。") << body.dump();
  }
  EXPECT_EQ(http_request(port_, "POST", "/api/history/delete", "not json", "Content-Type: application/json\r\n").status,
            400);

  EXPECT_EQ(slurp(kept / fs::u8path("候補1.png")), "PNG");
  EXPECT_EQ(slurp(outside / fs::u8path("候補1.png")), "PNG");
  EXPECT_TRUE(fs::is_symlink(out_dir() / "250101-000001_link"));
  EXPECT_EQ(slurp(out_dir() / "250101-000002_notes" / "memo.txt"), "mine");
  EXPECT_TRUE(fs::exists(src_.path() / "250101-000009_beside"));
  EXPECT_FALSE(fs::exists(trash() / "files"));
}

TEST_F(HistoryDeleteE2E, AResultGoesToTheTrashOrForGoodAndLeavesTheHistory) {
  const fs::path first = result(out_dir(), "250101-000000_ミク");
  const fs::path second = result(out_dir(), "250101-000001_ミク");
  const fs::path third = result(out_dir(), "250101-000002_ミク");
  fs::create_directory_symlink(src_.path() / "app", second / "inside-link");
  ASSERT_EQ(history()["trash"], true);
  ASSERT_EQ(listed(), (std::vector<std::string>{"250101-000002_ミク", "250101-000001_ミク", "250101-000000_ミク"}));

  // Named as the history lists it, its path as listed too.
  const Json listed_first = history()["entries"][2];
  EXPECT_EQ(remove({{"folder", listed_first["folder"]}, {"path", listed_first["folder_path"]}}, 200),
            (Json{{"folder", "250101-000000_ミク"}, {"trashed", true}}));
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(slurp(trash() / "files" / fs::u8path("250101-000000_ミク") / fs::u8path("候補1.png")), "PNG");
  EXPECT_NE(slurp(trash() / "info" / fs::u8path("250101-000000_ミク.trashinfo")).find("\nPath=" + src_.path().string()),
            std::string::npos);
  EXPECT_EQ(listed(), (std::vector<std::string>{"250101-000002_ミク", "250101-000001_ミク"}));

  // For good: the link inside goes, what it points at stays.
  EXPECT_EQ(remove({{"folder", "250101-000001_ミク"}, {"for_good", true}}, 200)["trashed"], false);
  EXPECT_FALSE(fs::exists(second));
  EXPECT_TRUE(fs::exists(src_.path() / "app" / "styles.yaml"));
  EXPECT_FALSE(fs::exists(trash() / "files" / fs::u8path("250101-000001_ミク")));
  EXPECT_EQ(listed(), std::vector<std::string>{"250101-000002_ミク"});

  // A trash that cannot take it: the folder stays and the page may ask again.
  fs::remove_all(trash() / "files");
  spit(trash() / "files", "not a folder");
  const Json failed = remove({{"folder", "250101-000002_ミク"}}, 409);
  EXPECT_EQ(failed["trash_failed"], true);
  EXPECT_TRUE(fs::exists(third / fs::u8path("候補1.png")));
  EXPECT_EQ(listed(), std::vector<std::string>{"250101-000002_ミク"});
}

TEST_F(HistoryDeleteE2E, AFolderAJobStillWritesIntoIsKept) {
  const auto reply = http_request(port_, "POST", "/api/generate",
                                  Json{{"selection", {{"name", "途中"}, {"free", "standin-hang"}}}, {"count", 1}}.dump(),
                                  "Content-Type: application/json\r\n");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::string id = Json::parse(reply.body)["id"];
  std::string folder;
  for (int i = 0; i < 1200 && folder.empty(); ++i) {  // 60 s at least
    const Json record = Json::parse(http_request(port_, "GET", "/api/job/" + id).body);
    if (record.contains("folder")) folder = record["folder"];
    else std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(folder.empty());
  const std::string name = path_utf8(utf8_path(folder).filename());
  EXPECT_EQ(remove({{"folder", name}}, 409)["error"], "まだ生成中の記録です。終わるか中止してから削除してください。");
  EXPECT_TRUE(fs::exists(utf8_path(folder)));

  http_request(port_, "POST", "/api/stop", Json{{"id", id}}.dump(), "Content-Type: application/json\r\n");
  for (int i = 0; i < 1200; ++i) {
    if (Json::parse(http_request(port_, "GET", "/api/job/" + id).body)["done"] == true) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(remove({{"folder", name}}, 200)["trashed"], true);
}

TEST_F(HistoryDeleteE2E, FailedAndStoppedResultsCanBeHidden) {
  result(out_dir(), "250101-000000_ok");
  result(out_dir(), "250101-000001_stopped", "stopped.json");
  const fs::path failed = result(out_dir(), "250101-000002_failed");
  fs::remove(failed / fs::u8path("候補1.png"));
  spit(failed / "slots.json", R"({"count": 1, "failed": [1]})");
  const fs::path partly = result(out_dir(), "250101-000003_partly");
  spit(partly / "slots.json", R"({"count": 2, "failed": [2]})");
  const fs::path running = result(out_dir(), "250101-000004_running");
  fs::remove(running / fs::u8path("候補1.png"));
  spit(running / "slots.json", R"({"count": 1, "failed": [], "running": true})");

  EXPECT_EQ(listed("&hide_failed=1"),
            (std::vector<std::string>{"250101-000004_running", "250101-000003_partly", "250101-000000_ok"}));
  EXPECT_EQ(listed().size(), 5u);
}

TEST_F(HistoryDeleteE2E, TheMarksOfOneFolderAreReadForTheLargeView) {
  const fs::path folder = result(out_dir(), "250101-000000_ミク");
  spit(folder / "favourites.json", R"({"favourites": ["候補1.png"]})");
  fs::create_directory_symlink(folder, out_dir() / "link");
  const auto marks = http_request(port_, "GET", "/api/favourite?folder=250101-000000_%E3%83%9F%E3%82%AF");
  EXPECT_EQ(marks.status, 200);
  EXPECT_EQ(Json::parse(marks.body), (Json{{"favourites", {"候補1.png"}}}));
  for (const std::string query : {"folder=..", "folder=link", "folder=", "other=1", "folder=..%2F作ったキャラ"}) {
    EXPECT_EQ(http_request(port_, "GET", "/api/favourite?" + query).status, 404) << query;
  }
}

}  // namespace
}  // namespace mirune
