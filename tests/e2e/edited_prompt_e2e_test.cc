// A prompt written by hand, end to end: mirune-server with the stand-in Codex
// draws from the user's text instead of the generated one, and the result
// folder, the picture's recipe and the history keep both. Requests the
// service must refuse leave no folder. Loopback only; every wait is bounded.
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
using mirune::testing::TempDir;

class EditedPromptE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    mirune::testing::link_resource_tree(src_.path());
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
    std::smatch m;
    const std::string out = server_->out();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("127\\.0\\.0\\.1:(\\d+)")));
    port_ = std::stoi(m[1]);
  }

  fs::path out_dir() const { return src_.path() / "作ったキャラ"; }

  mirune::testing::RawReply post(const std::string& target, const Json& body) {
    return http_request(port_, "POST", target, body.dump(), "Content-Type: application/json\r\n");
  }

  Json get(const std::string& target) { return Json::parse(http_request(port_, "GET", target).body); }

  // Starts a single job and waits for its end; its record.
  Json run(const Json& body) {
    const auto reply = post("/api/generate", body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    const std::string id = Json::parse(reply.body)["id"];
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

  Json recipe_of(const Json& record) {
    return Json::parse(slurp(out_dir() / utf8_path(folder_of(record)) / "recipe.json"));
  }

  // Every request the stand-in Codex was given, as it read them.
  std::vector<std::string> codex_requests() {
    std::vector<std::string> requests;
    for (const auto& entry : fs::directory_iterator(record_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("codex-", 0) == 0 && entry.path().extension() == ".stdin") requests.push_back(slurp(entry.path()));
    }
    return requests;
  }

  TempDir src_, home_, work_, record_;
  std::unique_ptr<ChildProcess> server_;
  int port_ = 0;
};

TEST_F(EditedPromptE2E, TheEditedPromptIsDrawnAndKeptBesideTheGeneratedOne) {
  const Json sel = {{"gender", "female"}, {"name", "みお"}};
  const std::string generated = Json::parse(post("/api/preview", sel).body)["prompt"];
  const std::string edited = "A girl named Mio reading under a lamp.\nSoft light,\twatercolour.";

  const Json record = run({{"selection", sel}, {"count", 1}, {"prompt", edited}});
  ASSERT_EQ(record["images"].size(), 1u) << record.dump();
  EXPECT_EQ(record["prompt"], edited);

  // The tool got the user's text, not the generated one.
  const std::vector<std::string> requests = codex_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find(edited), std::string::npos) << requests[0];
  EXPECT_EQ(requests[0].find(generated), std::string::npos) << requests[0];

  const Json recipe = recipe_of(record);
  EXPECT_EQ(recipe["prompt"], edited);
  EXPECT_EQ(recipe["prompt_edited"], true);
  EXPECT_EQ(recipe["prompt_generated"], generated);
  EXPECT_EQ(recipe["selection"], sel);

  // The picture carries the same recipe.
  const auto chunk = http_request(port_, "POST", "/api/recipe/picture",
                                  slurp(out_dir() / utf8_path(folder_of(record)) / "候補1.png"),
                                  "Content-Type: image/png\r\n");
  const Json carried = Json::parse(chunk.body)["recipe"];
  EXPECT_EQ(carried["prompt"], edited);
  EXPECT_EQ(carried["prompt_edited"], true);
  EXPECT_EQ(carried["prompt_generated"], generated);

  // A job without an edit keeps the generated prompt, unmarked.
  const Json plain = recipe_of(run({{"selection", sel}, {"count", 1}, {"prompt", ""}}));
  EXPECT_EQ(plain["prompt"], generated);
  EXPECT_FALSE(plain.contains("prompt_edited"));
  EXPECT_FALSE(plain.contains("prompt_generated"));

  // The history still finds both by what was chosen.
  EXPECT_EQ(get("/api/history?q=%E3%81%BF%E3%81%8A")["entries"].size(), 2u);
}

TEST_F(EditedPromptE2E, APromptAtTheLimitIsDrawnOneBeyondItAndOddTextAreRefused) {
  std::string at_limit;
  for (int i = 0; i < 8000; ++i) at_limit += "あ";  // characters, not bytes, are counted
  const Json record = run({{"selection", {{"gender", "mascot"}}}, {"count", 1}, {"prompt", at_limit}});
  EXPECT_EQ(recipe_of(record)["prompt"], at_limit);

  const struct {
    Json prompt;
    std::string message;
  } refused[] = {
      {at_limit + "あ", "プロンプトが長すぎます（8000文字まで）"},
      {"a cat\x01 sleeping", "制御文字"},
      {"a cat\x1b[31m", "制御文字"},
      {"a cat\xc2\x85", "制御文字"},
      {" \n\t ", "プロンプトが空です"},
      {42, "prompt は文字列で"},
  };
  for (const auto& c : refused) {
    const auto reply = post("/api/generate", {{"selection", {{"gender", "female"}}}, {"prompt", c.prompt}});
    EXPECT_EQ(reply.status, 400) << c.prompt.dump();
    EXPECT_NE(reply.body.find(c.message), std::string::npos) << reply.body;
  }
  // Only the one job drew; the refused ones left nothing behind.
  EXPECT_EQ(codex_requests().size(), 1u);
  EXPECT_EQ(get("/api/history")["entries"].size(), 1u);
}

}  // namespace
}  // namespace mirune
