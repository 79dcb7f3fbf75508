// Names far longer than a file name may be, end to end: mirune-server with
// the stand-in tools draws a character, a mascot and a cast whose names run
// to hundreds of characters. The folders and pictures get as much of each
// name as fits; the recipe and the database entry keep it whole. Loopback
// only; every wait is bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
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

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

class LongNamesE2E : public ::testing::Test {
 protected:
  // Links the resource tree into src_, then starts the server on port 0 so the system picks a free
  // port. HOME goes to a temporary folder and DISPLAY is unset. PATH puts the tools of
  // stand_ins_dir() ahead of /usr/bin and /bin so they are the ones the server runs.
  void SetUp() override {
    mirune::testing::link_resource_tree(src_.path());
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{MIRUNE_SERVER_EXECUTABLE, "--port", "0", "--no-browser", "--no-quota-refresh"},
        std::map<std::string, std::optional<std::string>>{
            {"HOME", home_.path().string()},
            {"MIRUNE_SOURCE_ROOT", src_.path().string()},
            {"PATH", mirune::testing::stand_ins_dir().string() + ":/usr/bin:/bin"},
            {"DISPLAY", std::nullopt}},
        work_.path());
    // The address is read only after this line appears, and the wait gives up after 60 s with the
    // server's stderr in the failure.
    ASSERT_TRUE(server_->wait_for_output("（止めるときは Ctrl+C）\n", 60s)) << server_->err();
    std::smatch m;
    const std::string out = server_->out();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("127\\.0\\.0\\.1:(\\d+)")));
    port_ = std::stoi(m[1]);
  }

  Json get(const std::string& target) { return Json::parse(http_request(port_, "GET", target).body); }

  // Starts a job and waits for its end; its record.
  Json run(const std::string& target, const Json& body) {
    // The reply to a job start carries the job's id, and run() then polls /api/job/<id> with it.
    const auto reply = http_request(port_, "POST", target, body.dump(), "Content-Type: application/json\r\n");
    EXPECT_EQ(reply.status, 200) << reply.body;
    const std::string id = Json::parse(reply.body)["id"];
    // 1200 polls with a 50 ms sleep each come to 60 s, plus the time the requests take.
    for (int i = 0; i < 1200; ++i) {  // 60 s at least
      const Json record = get("/api/job/" + id);
      if (record["done"] == true) return record;
      std::this_thread::sleep_for(50ms);
    }
    // The timeout is recorded as a failure and an empty Json is returned, so the caller's checks
    // on it fail as well.
    ADD_FAILURE() << "the job did not end: " << id;
    return Json();
  }

  // The picture behind a /files/ URL of a record, as the page fetches it.
  void expect_served(const std::string& url) {
    // Builds the request target byte by byte. Every byte of 0x80 or above, '%' and ' ' becomes
    // %XX, and other ASCII, '/' included, is kept as it is.
    std::string target;
    for (const unsigned char c : url) {
      static const char* hex = "0123456789ABCDEF";
      if (c < 0x80 && c != '%' && c != ' ') {
        target += static_cast<char>(c);
      } else {
        // The high nibble picks the first hex digit and the low nibble the second, so byte 0xE6
        // becomes "%E6".
        target += {'%', hex[c >> 4], hex[c & 15]};
      }
    }
    const auto reply = http_request(port_, "GET", target);
    EXPECT_EQ(reply.status, 200) << url;
    // rfind at position 0 tests for a prefix: the body must begin with the PNG signature.
    EXPECT_EQ(reply.body.rfind("\x89PNG", 0), 0u) << url;
  }

  // The source tree, the server's HOME and its working directory, each in its own temporary
  // folder.
  TempDir src_, home_, work_;
  std::unique_ptr<ChildProcess> server_;
  int port_ = 0;
};

TEST_F(LongNamesE2E, ACharacterAndAMascotOfTwoHundredCharactersDrawAndSave) {
  struct Case {
    const char* gender;
    std::string name;
    std::string in_folder;
  };
  // in_folder is the part of the name the folder keeps after "_". 60 of 漢 is 180 bytes. 55 of 🌸,
  // at 4 bytes each, is 220 bytes, which fits in 221 where 56 flowers (224 bytes) would not.
  const Case cases[] = {
      {"female", repeated("漢", 200), repeated("漢", 60)},
      {"mascot", repeated("🌸", 200), repeated("🌸", 55)},  // 221 bytes are left beside the time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gender);
    // One candidate, so exactly one image is expected in the record.
    const Json record = run("/api/generate", {{"selection", {{"gender", c.gender}, {"name", c.name}}}, {"count", 1}});
    EXPECT_EQ(record["errors"], Json::array()) << record.dump();
    ASSERT_EQ(record["images"].size(), 1u) << record.dump();
    const fs::path folder = utf8_path(record["folder"].get<std::string>());
    ASSERT_TRUE(fs::is_directory(folder));
    // Only the folder name is cut short; recipe.json and character_db.yaml are checked for the
    // whole 200-character name.
    EXPECT_TRUE(path_utf8(folder.filename()).ends_with("_" + c.in_folder)) << path_utf8(folder.filename());
    EXPECT_TRUE(fs::is_regular_file(folder / utf8_path("候補1.png")));
    EXPECT_EQ(Json::parse(slurp(folder / "recipe.json"))["selection"]["name"], c.name);
    // The name followed by ":\n" shows the full name is written as a YAML key.
    EXPECT_NE(slurp(folder / "character_db.yaml").find(c.name + ":\n"), std::string::npos);
    expect_served(record["images"][0]);
  }
}

TEST_F(LongNamesE2E, ACastOfLongNamesGetsItsPicturesSheetsAndGroup) {
  // The names are 600 bytes (200 × 3), 660 bytes (66 × "名前🌸" at 3+3+4), and 300 bytes (100 × "e"
  // plus a 2-byte combining mark).
  const std::vector<std::string> names = {repeated("漢", 200), repeated("名前🌸", 66), repeated("e\u0301", 100)};
  Json members = Json::array();
  for (const std::string& name : names) members.push_back({{"gender", "female"}, {"name", name}});
  // group true also asks for the group picture, which is 集合絵.png in the folder listing below.
  const Json record = run("/api/cast/generate", {{"members", members}, {"group", true}});
  EXPECT_EQ(record["errors"], Json::array()) << record.dump();
  const fs::path folder = utf8_path(record["folder"].get<std::string>());
  ASSERT_TRUE(fs::is_directory(folder));

  ASSERT_EQ(record["members"].size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(record["members"][i]["name"], names[i]);
    ASSERT_TRUE(record["members"][i]["image"].is_string()) << record.dump();
    expect_served(record["members"][i]["image"]);
  }
  std::vector<std::string> pictures;
  // Collects every entry name in the cast folder and sorts it bytewise, so ASCII names come before
  // the Japanese ones, as in expected.
  for (const auto& entry : fs::directory_iterator(folder)) pictures.push_back(path_utf8(entry.path().filename()));
  std::sort(pictures.begin(), pictures.end());
  // Each member picture is "NN_" plus 60 code points of the name: 60 of 漢, 20 × 3 of "名前🌸", and 30
  // × 2 of "e" with its mark, so no mark is split from its letter.
  const std::vector<std::string> expected = {
      "01_" + repeated("漢", 60) + ".png",
      "02_" + repeated("名前🌸", 20) + ".png",
      "03_" + repeated("e\u0301", 30) + ".png",  // 60 code points, each mark with its letter
      "cast.json", "character_db.yaml", "slots.json", "並び_カラー.png", "並び_白黒.png", "集合絵.png"};
  EXPECT_EQ(pictures, expected);
  for (const auto& sheet : record["lineup"]) expect_served(sheet);
  expect_served(record["group"]);

  // cast.json must keep all three names whole. The YAML is checked for the first two names only.
  const Json cast = Json::parse(slurp(folder / "cast.json"));
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(cast["members"][i]["name"], names[i]);
  const std::string yaml = slurp(folder / "character_db.yaml");
  EXPECT_NE(yaml.find(names[0] + ":\n"), std::string::npos);
  EXPECT_NE(yaml.find(names[1] + ":\n"), std::string::npos);
}

}  // namespace
}  // namespace mirune
