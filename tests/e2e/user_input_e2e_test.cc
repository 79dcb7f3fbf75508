// What a user sends and keeps, end to end against mirune-server with the
// stand-in tools: texts beyond their bounds are refused before anything is
// written, no record is written that the history could not read back, a
// request too long for agy's command line is refused with its own cause, a
// derived job's picture is read from its folder when the job runs (so a
// picture swapped while the job waits never reaches the tool), and presets
// the page cannot use are kept. Loopback only; every wait is bounded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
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

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

class UserInputE2E : public ::testing::Test {
 protected:
  // Starts the server; settings.json, when given, is written first (it is read at start).
  void start(const std::string& settings = "") {
    mirune::testing::link_resource_tree(src_.path());
    if (!settings.empty()) spit(src_.path() / "app" / "settings.json", settings);
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{MIRUNE_SERVER_EXECUTABLE, "--port", "0", "--no-browser", "--no-quota-refresh"},
        std::map<std::string, std::optional<std::string>>{
            {"HOME", home_.path().string()},
            {"MIRUNE_SOURCE_ROOT", src_.path().string()},
            {"MIRUNE_STANDIN_RECORD", record_.path().string()},
            {"PATH", mirune::testing::stand_ins_dir().string() + ":/usr/bin:/bin"},
            {"DISPLAY", std::nullopt}},
        work_.path());
    ASSERT_TRUE(server_->wait_for_output("（止めるときは Ctrl+C）\n", 60s)) << server_->err();
    const std::optional<int> port = mirune::testing::started_port(server_->out());
    ASSERT_TRUE(port);
    port_ = *port;
  }

  fs::path out_dir() const { return src_.path() / "作ったキャラ"; }

  mirune::testing::RawReply post(const std::string& target, const Json& body) {
    return http_request(port_, "POST", target, body.dump(), "Content-Type: application/json\r\n");
  }

  Json get(const std::string& target) { return Json::parse(http_request(port_, "GET", target).body); }

  std::string start_job(const std::string& target, const Json& body) {
    const auto reply = post(target, body);
    EXPECT_EQ(reply.status, 200) << target << " -> " << reply.body;
    return reply.status == 200 ? Json::parse(reply.body)["id"].get<std::string>() : "";
  }

  Json wait_done(const std::string& id) {
    for (int i = 0; i < 1200; ++i) {  // 60 s at least
      const Json record = get("/api/job/" + id);
      if (record["done"] == true) return record;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the job did not end: " << id;
    return Json();
  }

  static std::string folder_of(const Json& record) {
    const std::string folder = record["folder"];
    return folder.substr(folder.rfind('/') + 1);
  }

  std::set<std::string> result_folders() const {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(out_dir(), ec)) names.insert(entry.path().filename().string());
    return names;
  }

  // The recorded runs of `tool` ("codex-<id>.argv", ...): their count, and
  // the bytes of every reference any of them was given.
  std::vector<fs::path> runs(const std::string& tool) const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(record_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(tool + "-", 0) == 0 && entry.path().extension() == ".argv") found.push_back(entry.path());
    }
    return found;
  }
  std::vector<std::string> references_given() const {
    std::vector<std::string> refs;
    for (const auto& entry : fs::directory_iterator(record_.path())) {
      if (entry.path().filename().string().find(".ref") != std::string::npos) refs.push_back(slurp(entry.path()));
    }
    return refs;
  }

  // A result folder made by hand beside the real ones: the picture of
  // `picture_from` and the given recipe; the URL of its picture.
  std::string hand_made_parent(const std::string& folder, const std::string& picture_from, const Json& recipe) {
    const fs::path dir = out_dir() / folder;
    fs::create_directories(dir);
    fs::copy_file(out_dir() / utf8_path(picture_from) / utf8_path("候補1.png"), dir / utf8_path("候補1.png"));
    spit(dir / "recipe.json", recipe.dump(2));
    return "/files/" + folder + "/候補1.png";
  }

  TempDir src_, home_, work_, record_;
  std::unique_ptr<ChildProcess> server_;
  int port_ = 0;
};

TEST_F(UserInputE2E, TextsBeyondTheirBoundsAreRefusedBeforeAnythingIsWritten) {
  start();
  const Json first = wait_done(start_job("/api/generate", {{"selection", {{"name", "あおい"}}}}));
  const std::string parent_url = "/files/" + folder_of(first) + "/候補1.png";
  const std::set<std::string> folders = result_folders();
  const size_t jobs = get("/api/jobs")["jobs"].size();
  const size_t tool_runs = runs("codex").size();

  // Items the recipe lays out one a line: small in the request, far larger in recipe.json.
  const Json padding = Json(std::vector<std::string>(150000, "a"));
  const struct {
    std::string target;
    Json body;
    std::string message;
  } cases[] = {
      {"/api/generate", {{"selection", {{"name", repeated("あ", 201)}}}}, "名前が長すぎます（200文字まで）"},
      {"/api/generate", {{"selection", {{"name", std::string("p\0q", 3)}}}}, "名前に改行やタブ、制御文字は使えません"},
      {"/api/generate",
       {{"selection", {{"notes", repeated("n", 300000)}, {"free", repeated("f", 300000)}}}},
       "メモが長すぎます（2000文字まで）"},
      {"/api/generate", {{"selection", {{"free", "red \x1b[31m hair"}}}}, "追加の指示に使えない制御文字"},
      {"/api/generate", {{"selection", {{"gender", "male"}}}, {"prompt", std::string("a\0b", 3)}},
       "プロンプトに使えない制御文字"},
      {"/api/generate", {{"selection", {{"name", "p"}, {"padding", padding}}}},
       "設定と文を合わせた記録（recipe.json）が大きすぎて"},
      {"/api/cast/generate", {{"members", {{{"name", std::string("p\0q", 3)}}, {{"name", "b"}}}}},
       "1人目の名前に改行やタブ、制御文字は使えません"},
      {"/api/cast/generate", {{"members", {{{"name", "a"}}, {{"name", "b"}, {"notes", repeated("n", 2001)}}}}},
       "2人目のメモが長すぎます"},
      {"/api/cast/generate", {{"members", {{{"name", "a"}, {"padding", padding}}, {{"name", "b"}}}}},
       "配役の設定と文を合わせた記録（cast.json）が大きすぎて"},
      {"/api/derive", {{"from", parent_url}, {"task", "scene"}, {"text", repeated("a", 700000)}},
       "指示が長すぎます（2000文字まで）"},
      {"/api/derive", {{"from", parent_url}, {"task", "touchup"}, {"text", "red\x1b[0m"}}, "指示に使えない制御文字"},
      {"/api/derive/preview", {{"from", parent_url}, {"task", "scene"}, {"text", repeated("海", 2001)}},
       "指示が長すぎます（2000文字まで）"},
  };
  for (const auto& c : cases) {
    const auto reply = post(c.target, c.body);
    EXPECT_EQ(reply.status, 400) << c.target << " " << c.message << " -> " << reply.body.substr(0, 300);
    const Json answer = Json::parse(reply.body, nullptr, false);
    const std::string error = answer.is_object() ? answer.value("error", "") : "";
    EXPECT_NE(error.find(c.message), std::string::npos) << c.target << " -> " << error;
  }
  EXPECT_EQ(result_folders(), folders) << "no folder, and so no record";
  EXPECT_EQ(get("/api/jobs")["jobs"].size(), jobs);
  EXPECT_EQ(runs("codex").size(), tool_runs);

  // At the bounds, drawn and kept whole.
  const Json at_bounds = {{"name", repeated("あ", 200)}, {"notes", repeated("メ", 2000)}, {"free", "one\ntwo\tthree"}};
  const Json record = wait_done(start_job("/api/generate", {{"selection", at_bounds}}));
  ASSERT_EQ(record["images"].size(), 1u) << record.dump();
  EXPECT_EQ(Json::parse(slurp(out_dir() / utf8_path(folder_of(record)) / "recipe.json"))["selection"], at_bounds);
}

// Records made elsewhere, or before the bounds, meet the same rules when a
// picture is derived from them.
TEST_F(UserInputE2E, AParentsOwnRecordCannotCarryADerivedPictureBeyondTheBounds) {
  start();
  const std::string base = folder_of(wait_done(start_job("/api/generate", {{"selection", {{"name", "もと"}}}})));
  const auto parent = [&](const std::string& folder, const Json& selection) {
    return hand_made_parent(folder, base, {{"selection", selection}, {"engine", "codex"}, {"prompt", "p"}, {"refs", Json::array()}});
  };

  // Just under what the history reads (1 MiB): readable itself, but a
  // picture derived from it would carry its selection and more.
  const fs::path near_recipe = out_dir() / "260101-000000_near" / "recipe.json";
  parent("260101-000000_near", {{"name", "near"}, {"padding", ""}});
  const size_t bare = fs::file_size(near_recipe);
  fs::remove_all(near_recipe.parent_path());
  const std::string near_limit =
      parent("260101-000000_near", {{"name", "near"}, {"padding", std::string((1u << 20) - 1000 - bare, 'x')}});
  ASSERT_EQ(fs::file_size(near_recipe), (1u << 20) - 1000);
  for (const Json& entry : get("/api/history")["entries"]) {
    EXPECT_NE(entry["kind"], "damaged") << "the parent itself is read back: " << entry.dump().substr(0, 300);
  }
  // A control character in its words, which the derived prompt would carry to the tool.
  const std::string nul = parent("260101-000000_nul", {{"name", "nul"}, {"notes", std::string("a\0b", 3)}});
  const std::set<std::string> folders = result_folders();
  for (const auto& [url, message] : std::vector<std::pair<std::string, std::string>>{
           {near_limit, "設定と文を合わせた記録（recipe.json）が大きすぎて"},
           {nul, "元の画像の設定から作った文に使えない制御文字が入っています"}}) {
    for (const char* target : {"/api/derive", "/api/derive/preview"}) {
      const auto reply = post(target, {{"from", url}, {"task", "turnaround"}});
      EXPECT_EQ(reply.status, 400) << target << " " << reply.body.substr(0, 300);
      EXPECT_EQ(Json::parse(reply.body)["error"].get<std::string>().rfind(message, 0), 0u) << reply.body.substr(0, 300);
    }
  }
  EXPECT_EQ(result_folders(), folders);

  // A description too long for agy's command line: refused before agy runs,
  // with a cause of its own, not as a tool that is not installed.
  const std::string wordy = parent("260101-000000_wordy", {{"name", "wordy"}, {"notes", repeated("言葉", 30000)}});
  const Json record = wait_done(start_job("/api/derive", {{"from", wordy}, {"task", "turnaround"}, {"engine", "gemini"}}));
  EXPECT_EQ(record["images"].size(), 0u) << record.dump().substr(0, 300);
  EXPECT_EQ(record["causes"], Json::array({"too_long"})) << record.dump().substr(0, 300);
  EXPECT_NE(record["errors"][0].get<std::string>().find("agy のコマンドラインに収まりません"), std::string::npos);
  EXPECT_TRUE(runs("agy").empty());
}

// With one tool run at a time and a job ahead, a derived job waits; the
// picture it was asked for is then replaced. When the job runs, it reads
// the picture from its output folder down without following a link, and
// refuses what is no longer the picture, saying what it is.
TEST_F(UserInputE2E, APictureSwappedWhileItsJobWaitsNeverReachesTheTool) {
  start(R"({"max_tool_runs": 1})");
  const std::string parent = folder_of(wait_done(start_job("/api/generate", {{"selection", {{"name", "元"}}}})));
  const fs::path folder = out_dir() / utf8_path(parent);
  const fs::path picture = folder / utf8_path("候補1.png");
  const std::string url = "/files/" + parent + "/候補1.png";
  spit(home_.path() / "private.png", "PRIVATE PICTURE");
  spit(home_.path() / "private" / utf8_path("候補1.png"), "PRIVATE FOLDER'S PICTURE");
  fs::rename(picture, work_.path() / "kept.png");

  const struct {
    std::string what, reason;
    std::function<void()> swap, undo;
  } cases[] = {
      {"a link to a private file", "元の画像がリンクに置き換えられているため読みません",
       [&] { fs::create_symlink(home_.path() / "private.png", picture); }, [&] { fs::remove(picture); }},
      {"a FIFO", "元の画像が普通のファイルではないため読みません",
       [&] { ASSERT_EQ(::mkfifo(picture.c_str(), 0600), 0); }, [&] { fs::remove(picture); }},
      {"a link to /dev/zero", "元の画像がリンクに置き換えられているため読みません",
       [&] { fs::create_symlink("/dev/zero", picture); }, [&] { fs::remove(picture); }},
      {"its folder, a link to a private one", "元の画像がリンクに置き換えられているため読みません",
       [&] {
         fs::rename(folder, work_.path() / "folder");
         fs::create_symlink(home_.path() / "private", folder);
       },
       [&] {
         fs::remove(folder);
         fs::rename(work_.path() / "folder", folder);
       }},
  };
  for (const auto& c : cases) {
    fs::copy_file(work_.path() / "kept.png", picture);
    const std::string ahead =
        start_job("/api/generate", {{"selection", {{"name", "先"}, {"free", "standin-hang"}}}});
    const std::string derived = start_job("/api/derive", {{"from", url}, {"task", "turnaround"}});
    fs::remove(picture);
    c.swap();

    EXPECT_EQ(post("/api/stop", {{"id", ahead}}).status, 200);
    wait_done(ahead);
    const Json record = wait_done(derived);
    EXPECT_EQ(record["images"].size(), 0u) << c.what;
    ASSERT_EQ(record["errors"].size(), 1u) << c.what << ": " << record.dump();
    EXPECT_NE(record["errors"][0].get<std::string>().find(c.reason), std::string::npos) << c.what << ": " << record["errors"];
    EXPECT_FALSE(record.contains("folder")) << c.what << ": no result folder for it";
    c.undo();
  }
  for (const std::string& given : references_given()) {
    EXPECT_EQ(given.find("PRIVATE"), std::string::npos) << "a tool received what the swap put there";
  }

  // The picture back in its place: the same request draws from it.
  fs::copy_file(work_.path() / "kept.png", picture);
  const Json record = wait_done(start_job("/api/derive", {{"from", url}, {"task", "turnaround"}}));
  EXPECT_EQ(record["images"].size(), 1u) << record.dump();
}

TEST_F(UserInputE2E, PresetsThePageCannotUseAreKeptAndADamagedFileGoesAside) {
  start();
  const fs::path file = src_.path() / "app" / "presets.json";
  Json entries = Json::array();
  for (int i = 0; i < 58; ++i)
    entries.push_back({{"name", "p" + std::to_string(i)}, {"kind", "female"}, {"selection", {{"eyes", "e1"}}}});
  entries.push_back({{"name", "入れ子"}, {"kind", "female"}, {"selection", {{"outfit", {{"top", "shirt"}}}}}});
  entries.push_back({{"name", "配役"}, {"kind", "cast"}, {"selection", Json::object()}});
  spit(file, Json{{"presets", entries}}.dump());

  const Json listed = get("/api/presets");
  EXPECT_EQ(listed["presets"].size(), 50u);
  EXPECT_EQ(listed["unlisted"], 10);
  const auto removed = post("/api/presets/delete", {{"name", "p0"}, {"kind", "female"}});
  ASSERT_EQ(removed.status, 200) << removed.body;
  Json kept = entries;
  kept.erase(0);
  EXPECT_EQ(Json::parse(slurp(file))["presets"], kept) << "every other preset stays, the two odd ones too";

  // A file that cannot be read goes aside before the next save, under a
  // fresh name when the usual one is a folder.
  fs::create_directory(src_.path() / "app" / "presets.damaged.json");
  spit(file, "{\"presets\": [tr");
  EXPECT_EQ(get("/api/presets")["damaged"], true);
  const auto saved = post("/api/presets", {{"name", "新しい"}, {"kind", "male"}, {"selection", {{"eyes", "e2"}}}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(slurp(src_.path() / "app" / "presets.damaged-2.json"), "{\"presets\": [tr");
  EXPECT_EQ(get("/api/presets")["presets"].size(), 1u);
}

}  // namespace
}  // namespace mirune
