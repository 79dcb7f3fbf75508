// この子で end to end: mirune-server with the stand-in tools draws a result,
// then pictures derived from it. What the tools receive is checked through
// the stand-ins' records (the request and a copy of every reference), what
// is saved through the result folders, the pictures' recipe chunks and the
// history. Loopback only; every wait is bounded.
#include <gtest/gtest.h>

#include <fstream>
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
using mirune::testing::TempDir;

// Keeps ASCII letters, digits, '-', '_', '.' and '/' as they are and writes every other byte as
// '%' and two uppercase hex digits, so UTF-8 text is encoded byte by byte: "あ" (bytes E3 81 82)
// becomes "%E3%81%82", and a folder name like "250101_あおい" can go into a query string.
std::string percent_encoded(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The byte is read as unsigned char so that c >> 4 and c & 15 both stay in 0..15 for the hex
  // table, and std::isalnum never sees a negative value.
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

class DeriveE2E : public ::testing::Test {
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
    // The server prints its address before this line, so the port can only be read once it has
    // appeared; port 0 lets the system pick it.
    ASSERT_TRUE(server_->wait_for_output("（止めるときは Ctrl+C）\n", 60s)) << server_->err();
    std::smatch m;
    const std::string out = server_->out();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("127\\.0\\.0\\.1:(\\d+)")));
    port_ = std::stoi(m[1]);
  }

  fs::path out_dir() const { return src_.path() / "作ったキャラ"; }

  // The body is parsed whatever the status, so a test expecting 400 can read the refusal's
  // "error".
  Json post(const std::string& target, const Json& body, int expected = 200) {
    const auto reply = http_request(port_, "POST", target, body.dump(), "Content-Type: application/json\r\n");
    EXPECT_EQ(reply.status, expected) << target << " " << body.dump() << " -> " << reply.body;
    return Json::parse(reply.body);
  }

  // No status check: a failing GET shows up as a missing or wrong field in what the caller
  // compares.
  Json get(const std::string& target) { return Json::parse(http_request(port_, "GET", target).body); }

  // Starts a job and waits for its end; its record.
  Json run(const std::string& target, const Json& body) {
    // Polls every 50 ms for 1200 rounds; with each request's own time this waits at least 60 s. On
    // timeout it adds a non-fatal failure and returns an empty Json, so the test goes on and its
    // later checks fail.
    const std::string id = post(target, body)["id"];
    for (int i = 0; i < 1200; ++i) {  // 60 s at least
      const Json record = get("/api/job/" + id);
      if (record["done"] == true) return record;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the job did not end: " << id;
    return Json();
  }

  // The folder's name of a record: the last component of its "folder".
  static std::string folder_of(const Json& record) {
    const std::string folder = record["folder"];
    // With no '/' at all, rfind gives npos and npos + 1 wraps to 0, so the whole string is
    // returned; "/x/作ったキャラ/250101_あおい" gives "250101_あおい".
    return folder.substr(folder.rfind('/') + 1);
  }

  // The URL is not percent-encoded; the server is sent the raw UTF-8 names.
  static std::string files(const std::string& folder, const std::string& file) { return "/files/" + folder + "/" + file; }

  // The request text and the references of the stand-in run whose request holds `marker`.
  struct Run {
    std::string request;
    std::vector<std::string> refs;  // the bytes of each reference, in order
  };
  // Record files are named "<tool>-<id>.argv"; the id is the name without the "<tool>-" prefix and
  // the five-character ".argv" suffix, e.g. "codex-7.argv" (12 characters, tool of 5) gives
  // substr(6, 12 - 5 - 6 = 1) = "7".
  Run run_of(const std::string& tool, const std::string& marker) {
    for (const auto& entry : fs::directory_iterator(record_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(tool + "-", 0) != 0 || entry.path().extension() != ".argv") continue;
      const std::string id = name.substr(tool.size() + 1, name.size() - tool.size() - 6);
      const std::string argv = slurp(entry.path());
      const fs::path stdin_file = record_.path() / (tool + "-" + id + ".stdin");
      // Codex is handed its request on stdin, so its ".stdin" record is searched; for other tools
      // the request is in the argument list itself.
      const std::string request = tool == "codex" ? slurp(stdin_file) : argv;
      // The first run in directory order whose request holds the marker is taken, and that order
      // is unspecified, so each marker must match one run only.
      if (request.find(marker) == std::string::npos) continue;
      Run run{request, {}};
      // References are numbered from 1 with no gaps; the first number without a file ends the
      // list, and agy's copies carry an extra ".png".
      for (int n = 1;; ++n) {
        fs::path ref = record_.path() / (tool + "-" + id + ".ref" + std::to_string(n));
        if (tool == "agy") ref += ".png";
        if (!fs::exists(ref)) break;
        run.refs.push_back(slurp(ref));
      }
      return run;
    }
    // The empty Run that follows makes the callers' reference-count assertions fail too.
    ADD_FAILURE() << "no " << tool << " run asked for: " << marker;
    return {};
  }

  std::string picture(const std::string& folder, const std::string& file) {
    return slurp(out_dir() / utf8_path(folder) / utf8_path(file));
  }

  TempDir src_, home_, work_, record_;
  std::unique_ptr<ChildProcess> server_;
  int port_ = 0;
};

TEST_F(DeriveE2E, AFamilyFromOnePictureWithItsTurnaroundSheetAsSecondReference) {
  const Json first = run("/api/generate", {{"selection", {{"gender", "female"}, {"name", "あおい"}}}, {"count", 1}});
  const std::string parent = folder_of(first);
  const std::string parent_url = files(parent, "候補1.png");

  // 三面図: the parent alone goes along.
  const Json sheet = run("/api/derive", {{"from", parent_url}, {"task", "turnaround"}, {"count", 1}});
  // count 1 asks for one candidate; the sheet job must have saved exactly one picture.
  ASSERT_EQ(sheet["images"].size(), 1u) << sheet.dump();
  EXPECT_EQ(sheet["derive"]["task_ja"], "三面図");
  const std::string sheet_folder = folder_of(sheet);
  EXPECT_TRUE(sheet_folder.ends_with("_あおい_三面図")) << sheet_folder;
  Run drawn = run_of("codex", "a character turnaround sheet");
  ASSERT_EQ(drawn.refs.size(), 1u);
  // The reference is compared byte for byte with the saved parent picture.
  EXPECT_EQ(drawn.refs[0], picture(parent, "候補1.png")) << "the parent's exact bytes are the first reference";
  EXPECT_NE(drawn.request.find("Female character."), std::string::npos) << "the parent's own description";

  // 別の場面 from the same parent: the sheet goes along as the second.
  const Json scene_body = {{"from", parent_url}, {"task", "scene"}, {"text", "海辺で手を振る"}, {"count", 1}};
  const Json preview = post("/api/derive/preview", scene_body);
  // Because the parent now has a turnaround sheet, the preview lists it as the second reference
  // after the parent.
  ASSERT_EQ(preview["refs"].size(), 2u);
  EXPECT_EQ(preview["refs"][1]["url"], files(sheet_folder, "候補1.png"));
  EXPECT_EQ(preview["refs"][1]["label"], "三面図");
  const Json scene = run("/api/derive", scene_body);
  drawn = run_of("codex", "Request: 海辺で手を振る");
  ASSERT_EQ(drawn.refs.size(), 2u);
  EXPECT_EQ(drawn.refs[0], picture(parent, "候補1.png"));
  EXPECT_EQ(drawn.refs[1], picture(sheet_folder, "候補1.png"));
  EXPECT_NE(drawn.request.find("Task: a new picture of this character"), std::string::npos);
  EXPECT_LT(drawn.request.find("Female character."), drawn.request.find("Task: "));
  // The preview's prompt must appear verbatim in what the tool was sent.
  EXPECT_NE(drawn.request.find(preview["prompt"].get<std::string>()), std::string::npos)
      << "the preview shows what the tool gets";

  // Saved with where it came from, in the folder and in the picture.
  const std::string scene_folder = folder_of(scene);
  const Json recipe = Json::parse(slurp(out_dir() / utf8_path(scene_folder) / "recipe.json"));
  EXPECT_EQ(recipe["from"], (Json{{"folder", parent}, {"file", "候補1.png"}}));
  // The parent is a first picture, not derived, so the family's root is the parent itself.
  EXPECT_EQ(recipe["root"], recipe["from"]);
  EXPECT_EQ(recipe["task"], "scene");
  EXPECT_EQ(recipe["text"], "海辺で手を振る");
  EXPECT_EQ(recipe["selection"]["name"], "あおい");
  // Posting the picture's bytes reads back the recipe that was written into the PNG.
  const auto chunk = http_request(port_, "POST", "/api/recipe/picture", picture(scene_folder, "候補1.png"),
                                  "Content-Type: image/png\r\n");
  const Json carried = Json::parse(chunk.body)["recipe"];
  EXPECT_EQ(carried["from"], recipe["from"]);
  EXPECT_EQ(carried["task"], "scene");
  EXPECT_EQ(carried["candidate"], 1);
  // Made again from its recipe, the same prompt.
  EXPECT_EQ(post("/api/derive/preview", {{"from", files(recipe["from"]["folder"], recipe["from"]["file"])},
                                         {"task", recipe["task"]},
                                         {"text", recipe["text"]}})["prompt"],
            recipe["prompt"]);

  // A derived picture is the parent of the next; the family keeps its first picture and its sheet.
  const Json touchup = run("/api/derive", {{"from", files(scene_folder, "候補1.png")}, {"task", "touchup"}, {"text", "リボンを赤に"}});
  drawn = run_of("codex", "Change: リボンを赤に");
  ASSERT_EQ(drawn.refs.size(), 2u);
  EXPECT_EQ(drawn.refs[0], picture(scene_folder, "候補1.png"));
  EXPECT_EQ(drawn.refs[1], picture(sheet_folder, "候補1.png"));
  const Json touchup_recipe = Json::parse(slurp(out_dir() / utf8_path(folder_of(touchup)) / "recipe.json"));
  EXPECT_EQ(touchup_recipe["root"], recipe["root"]);

  // The history: the family, the derived filter, the character's page.
  const Json all = get("/api/history");
  // Four results: the first picture, its sheet, the scene and the touch-up; the three derived ones
  // are counted on the first picture and by the derived filter.
  ASSERT_EQ(all["entries"].size(), 4u);
  std::map<std::string, Json> by_folder;
  for (const Json& e : all["entries"]) by_folder[e["folder"]] = e;
  EXPECT_EQ(by_folder.at(parent)["derived"], 3);
  EXPECT_EQ(by_folder.at(parent)["task"], "");
  EXPECT_EQ(by_folder.at(scene_folder)["task_ja"], "別の場面");
  EXPECT_EQ(by_folder.at(scene_folder)["from"]["folder"], parent);
  EXPECT_EQ(get("/api/history?derived=1")["entries"].size(), 3u);
  EXPECT_EQ(get("/api/history?family=" + percent_encoded(parent))["entries"].size(), 4u);
  EXPECT_EQ(get("/api/history?family=" + percent_encoded(scene_folder))["entries"].size(), 1u);
}

// A name ending in dots: Windows drops them from the folders it makes, so the
// folder, the job's URLs and the family's root all name the folder without
// them, on every platform alike.
TEST_F(DeriveE2E, AFamilyOfANameEndingInADotIsFoundByTheFolderThatExists) {
  // Both names run on the same server, so the history grows across rounds; each family is looked
  // up by its own parent folder. kept drops only the final dot: "Mr." gives "Mr", "A.I." gives
  // "A.I".
  for (const std::string name : {"Mr.", "A.I."}) {
    const Json first = run("/api/generate", {{"selection", {{"gender", "male"}, {"name", name}}}, {"count", 1}});
    const std::string parent = folder_of(first);
    const std::string kept = name.substr(0, name.size() - 1);
    EXPECT_TRUE(parent.ends_with("_" + kept)) << parent;
    ASSERT_TRUE(fs::is_directory(out_dir() / utf8_path(parent))) << parent;

    const Json sheet = run("/api/derive", {{"from", files(parent, "候補1.png")}, {"task", "turnaround"}, {"count", 1}});
    ASSERT_EQ(sheet["images"].size(), 1u) << sheet.dump();
    const std::string sheet_folder = folder_of(sheet);
    EXPECT_TRUE(sheet_folder.ends_with("_" + kept + "_三面図")) << sheet_folder;
    const Json recipe = Json::parse(slurp(out_dir() / utf8_path(sheet_folder) / "recipe.json"));
    EXPECT_EQ(recipe["root"]["folder"], parent);
    // Only the folder names lose the dot; the recipe keeps the selection as sent.
    EXPECT_EQ(recipe["selection"]["name"], name) << "the recipe keeps the name whole";

    const Json family = get("/api/history?family=" + percent_encoded(parent));
    EXPECT_EQ(family["entries"].size(), 2u) << family.dump();
    for (const Json& e : get("/api/history")["entries"]) {
      if (e["folder"] == parent) {
        EXPECT_EQ(e["derived"], 1);
      }
    }
  }
}

TEST_F(DeriveE2E, GeminiGetsTheParentAndAnExpressionSheetAsked) {
  const Json first = run("/api/generate", {{"selection", {{"gender", "male"}, {"name", "そら"}}}, {"engine", "gemini"}});
  const std::string parent = folder_of(first);
  // The turnaround job runs first so that the family already has a sheet when the expression sheet
  // is asked for.
  run("/api/derive", {{"from", files(parent, "候補1.png")}, {"task", "turnaround"}, {"engine", "gemini"}});
  const Json sheet = run("/api/derive", {{"from", files(parent, "候補1.png")},
                                         {"task", "expressions"},
                                         {"expressions", {"grin", "calm", "blank", "smirk", "shy", "angry"}},
                                         {"engine", "gemini"},
                                         {"count", 2}});
  EXPECT_EQ(sheet["images"].size(), 2u) << sheet.dump();
  const Run drawn = run_of("agy", "1. big bright grin");
  ASSERT_EQ(drawn.refs.size(), 2u);  // within Gemini's three
  EXPECT_EQ(drawn.refs[0], picture(parent, "候補1.png"));
  const Json recipe = Json::parse(slurp(out_dir() / utf8_path(folder_of(sheet)) / "recipe.json"));
  EXPECT_EQ(recipe["expressions"], (Json{"grin", "calm", "blank", "smirk", "shy", "angry"}));
  EXPECT_EQ(recipe["engine"], "gemini");
}

TEST_F(DeriveE2E, BadRequestsAreRefusedInJapaneseAndStartNoJob) {
  const Json first = run("/api/generate", {{"selection", {{"name", "あおい"}}}});
  const std::string parent = folder_of(first);
  const fs::path folder = out_dir() / utf8_path(parent);
  // A link inside a real result folder to a real picture, and a file outside the output folder,
  // are both to be refused as sources.
  fs::create_symlink(folder / "候補1.png", folder / "link.png");
  std::ofstream(src_.path() / "outside.png") << "png";
  // The job count before the refusals; it must be unchanged at the end.
  const size_t jobs = get("/api/jobs")["jobs"].size();

  const struct {
    Json body;
    std::string error;
  } cases[] = {
      {{{"from", files(parent, "link.png")}, {"task", "turnaround"}}, "元の画像が見つかりません"},
      {{{"from", files(parent, "recipe.json")}, {"task", "turnaround"}}, "元の画像が見つかりません"},
      {{{"from", "/files/" + parent + "/../../outside.png"}, {"task", "turnaround"}}, "元の画像が見つかりません"},
      {{{"from", "/files/..%2F" + parent + "/候補1.png"}, {"task", "turnaround"}}, "元の画像が見つかりません"},
      {{{"from", "/files/" + parent + "/missing.png"}, {"task", "turnaround"}}, "元の画像が見つかりません"},
      {{{"from", (src_.path() / "outside.png").string()}, {"task", "turnaround"}}, "元の画像が見つかりません"},
      {{{"from", files(parent, "候補1.png")}, {"task", "portrait"}}, "作るもの（三面図・表情シート・別の場面・手直し）を選んでください"},
      {{{"from", files(parent, "候補1.png")}, {"task", "scene"}, {"text", "  "}}, "別の場面では、どう変えるかを書いてください"},
      {{{"from", files(parent, "候補1.png")}, {"task", "touchup"}}, "手直しでは、どう変えるかを書いてください"},
      {{{"from", files(parent, "候補1.png")}, {"task", "expressions"}, {"expressions", {"smile"}}},
       "表情シートの表情は6つ選んでください"},
  };
  for (const auto& c : cases) {
    for (const char* target : {"/api/derive", "/api/derive/preview"}) {
      const Json reply = post(target, c.body, 400);
      // rfind(error, 0) == 0 checks only that the message starts with the expected text, so
      // details may follow it.
      EXPECT_EQ(reply["error"].get<std::string>().rfind(c.error, 0), 0u) << c.body.dump() << " " << reply.dump();
    }
  }
  // No refused request, whether to derive or to preview, may have started a job.
  EXPECT_EQ(get("/api/jobs")["jobs"].size(), jobs);
}

}  // namespace
}  // namespace mirune
