/*
 * Drives cast jobs end to end through JobFixture: each test posts to api_cast_generate, waits for
 * the finished job record, then checks the record, the files in its folder and the draws the
 * fixture saw. The fixture's failing and garbage lists name the files whose draws fail or give an
 * unreadable image, and before_draw runs inside a draw while the job is still live. The last suite
 * swaps the engines for shell-script tools and runs real codex and gemini jobs.
 */
#include "service/cast_jobs.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <stb/stb_image.h>
#include <yaml-cpp/yaml.h>

#include "common/files.h"
#include "engines/codex.h"
#include "engines/gemini.h"
#include "http/request.h"
#include "results/picture_recipe.h"
#include "service/jobs_testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;
using testing::JobFixture;

// A member with every field a cast request carries; style C is also the cast's default style, as
// CastRecipeDefaultsToCodexAndStyleC shows.
Json member(const std::string& name, const std::string& gender = "female") {
  return {{"name", name}, {"gender", gender}, {"style", "C"}, {"notes", name + "のメモ"}};
}

class CastJobsTest : public JobFixture {
 protected:
  // Expects 200 and returns the job id from the reply, or "" when the reply has none.
  std::string cast(const Json& body) {
    const HttpReply reply = post(api_cast_generate, body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return Json::parse(reply.body).value("id", "");
  }

  // The record's folder is UTF-8 text and is turned back into a path here.
  static fs::path folder_of(const Json& record) { return utf8_path(record["folder"].get<std::string>()); }

  static std::string folder_name(const Json& record) { return path_utf8(folder_of(record).filename()); }

  // Reads only the PNG header through stbi_info; -1 when the file is missing or not an image, so a
  // missing sheet never passes for a wrong width.
  static int png_width(const fs::path& file) {
    int w = 0, h = 0, c = 0;
    return stbi_info(path_utf8(file).c_str(), &w, &h, &c) ? w : -1;
  }
};

// No members, null members and a single member all get the same 400 and leave the job table size
// unchanged. Members that are not an array of objects get no reply at all: post throws
// RequestError, even for two entries when one is a number.
TEST_F(CastJobsTest, FewerThanTwoMembersAnswer400AndMakeNoJob) {
  const Json bodies[] = {Json::object(), {{"members", nullptr}}, {{"members", Json::array({member("a")})}}};
  for (const Json& body : bodies) {
    const size_t before = job_table().size();
    const HttpReply reply = post(api_cast_generate, body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(Json::parse(reply.body), Json({{"error", "2人以上の配役が要ります"}}));
    EXPECT_EQ(job_table().size(), before);
  }
  for (const Json& bad : {Json("a"), Json::array({member("a"), 3}), Json({{"name", "a"}})}) {
    EXPECT_THROW(post(api_cast_generate, {{"members", bad}}), RequestError) << bad.dump();
  }
}

// Nine members are cut to the first seven: the folder name counts 7, only seven draws happen and
// cast.json ends with m7. A 2800-wide colour sheet fits 400 pixels per member, as 800 does for two
// members below.
TEST_F(CastJobsTest, NineMembersAreCutToSeven) {
  Json members = Json::array();
  for (int i = 1; i <= 9; ++i) members.push_back(member("m" + std::to_string(i)));
  const Json record = wait_done(cast({{"members", members}}));
  EXPECT_EQ(record["members"].size(), 7u);
  EXPECT_TRUE(RE2::FullMatch(folder_name(record), R"(\d{6}-\d{6}_キャスト7人(_\d+)?)")) << folder_name(record);
  EXPECT_EQ(draws().size(), 7u);
  EXPECT_EQ(png_width(folder_of(record) / "並び_カラー.png"), 2800);
  const Json recipe = Json::parse(read_file(folder_of(record) / "cast.json"));
  EXPECT_EQ(recipe["members"].size(), 7u);
  EXPECT_EQ(recipe["members"][6]["name"], "m7");
}

TEST_F(CastJobsTest, FailedSecondMemberIsLeftOutOfSheetsAndGroup) {
  // The second member's draw fails with 描けません and cause service_busy. It must drop out of the
  // sheets, the group references and the group prompt, while members 1 and 3 keep their places and
  // file numbers.
  failing = {"02_ひなた.png"};
  const Json members = Json::array({member("あおい"), member("ひなた"), member("みどり")});
  const Json record = wait_done(cast({{"members", members}, {"group", true}}));

  const std::string folder = folder_name(record);
  EXPECT_EQ(record["members"][0], Json({{"name", "あおい"}, {"image", "/files/" + folder + "/01_あおい.png"}}));
  EXPECT_EQ(record["members"][1], Json({{"name", "ひなた"}}));
  EXPECT_EQ(record["members"][2]["image"], "/files/" + folder + "/03_みどり.png");
  EXPECT_EQ(record["errors"], Json::array({"ひなた: 描けません"}));
  EXPECT_EQ(record["causes"], Json::array({"service_busy"}));
  EXPECT_EQ(record["lineup"],
            Json::array({"/files/" + folder + "/並び_カラー.png", "/files/" + folder + "/並び_白黒.png"}));
  EXPECT_EQ(png_width(folder_of(record) / "並び_カラー.png"), 800);
  EXPECT_EQ(png_width(folder_of(record) / "並び_白黒.png"), 800);
  EXPECT_EQ(record["lineup_note"], "ラインナップは 3 人中 2 人で作りました");
  // What the history reads back: who failed and why, who is in the sheets, how the group picture went.
  EXPECT_EQ(Json::parse(read_file(folder_of(record) / "slots.json")),
            (Json{{"count", 3}, {"failed", {2}}, {"group", "made"}, {"lineup", {1, 3}},
                  {"failures", {{"2", {{"cause", "service_busy"}, {"message", "描けません"}}}}}}));

  EXPECT_EQ(record["group_status"], "完了");
  EXPECT_EQ(record["group"], "/files/" + folder + "/集合絵.png");
  // The group draw gets only the made members' pictures, in member order. Its prompt numbers them
  // 1 and 2, so the failed member's name never appears.
  const testing::FakeDraw group = draw_of("集合絵.png");
  EXPECT_EQ(group.refs, (std::vector<std::string>{path_utf8(folder_of(record) / "01_あおい.png"),
                                                  path_utf8(folder_of(record) / "03_みどり.png")}));
  EXPECT_NE(group.prompt.find("Reference 1 = あおい"), std::string::npos) << group.prompt;
  EXPECT_NE(group.prompt.find("Reference 2 = みどり"), std::string::npos) << group.prompt;
  EXPECT_EQ(group.prompt.find("ひなた"), std::string::npos) << group.prompt;

  // The finished record's keys in this order. lineup, lineup_note and group are present only
  // because those steps produced something, and seconds comes last.
  EXPECT_EQ(keys(record), (std::vector<std::string>{"id", "kind", "members", "errors", "causes", "done", "started",
                                                     "group_status", "want_group", "waiting", "folder", "db_entry", "lineup", "lineup_note",
                                                     "group", "seconds"}));
  EXPECT_EQ(record["kind"], "cast");

  // Each member picture and the group picture carry cast.json and which they are.
  Json expected = Json::parse(read_file(folder_of(record) / "cast.json"));
  // member is the 1-based place, so みどり is 3; the group picture carries picture "group" in its
  // place.
  expected["member"] = 3;
  EXPECT_EQ(recipe_in_png(read_file(folder_of(record) / utf8_path("03_みどり.png"))), expected);
  expected.erase("member");
  expected["picture"] = "group";
  EXPECT_EQ(recipe_in_png(read_file(folder_of(record) / utf8_path("集合絵.png"))), expected);
}

// With one made member neither sheets nor group are made, even though the group was asked for.
// group_status stays empty, and the job still ends done with seconds as its last key.
TEST_F(CastJobsTest, OneMadeMemberMakesNoSheetsAndNoGroup) {
  failing = {"01_a.png"};
  const Json record = wait_done(cast({{"members", {member("a"), member("b")}}, {"group", true}}));
  EXPECT_FALSE(record.contains("lineup"));
  EXPECT_FALSE(record.contains("group"));
  EXPECT_EQ(record["group_status"], "");
  EXPECT_EQ(record["errors"], Json::array({"a: 描けません"}));
  EXPECT_EQ(record["done"], true);
  EXPECT_FALSE(fs::exists(folder_of(record) / "並び_カラー.png"));
  EXPECT_EQ(keys(record).back(), "seconds");
}

// Gemini takes at most three reference images, so four made members skip the group with
// too_many_refs and status 作りません, while both sheets are still made. The second run fails member d,
// which leaves three references, and the group is drawn. The values 1 and "yes" both count as
// asking.
TEST_F(CastJobsTest, GeminiRefusesAGroupOfFourButDrawsThree) {
  const Json four = {member("a"), member("b"), member("c"), member("d")};
  Json record = wait_done(cast({{"members", four}, {"group", 1}, {"engine", "gemini"}}));
  EXPECT_EQ(record["errors"],
            Json::array({"集合絵: Gemini（Antigravity） は参照画像が3枚までのため、4人の集合絵は作りません"}));
  EXPECT_EQ(record["causes"], Json::array({"too_many_refs"}));
  EXPECT_EQ(record["group_status"], "作りません");
  EXPECT_FALSE(record.contains("group"));
  EXPECT_EQ(record["lineup"].size(), 2u);
  for (const testing::FakeDraw& d : draws()) EXPECT_EQ(d.engine, "gemini");

  failing = {"04_d.png"};
  record = wait_done(cast({{"members", four}, {"group", "yes"}, {"engine", "gemini"}}));
  EXPECT_EQ(record["group_status"], "完了");
  EXPECT_EQ(draw_of("集合絵.png").refs.size(), 3u);
}

// Which group values ask for a group: false, 0, "", an empty array and null do not; 2, "x" and a
// non-empty object do. A failed group draw sets 失敗, adds an error named 集合絵 and leaves no group
// path.
TEST_F(CastJobsTest, GroupOnlyWhenAskedAndFailuresAreReported) {
  const std::pair<Json, bool> asked[] = {{false, false}, {0, false}, {"", false}, {Json::array(), false},
                                         {nullptr, false}, {2, true}, {"x", true}, {Json({{"a", 1}}), true}};
  for (const auto& [group, want] : asked) {
    const Json record = wait_done(cast({{"members", {member("a"), member("b")}}, {"group", group}}));
    EXPECT_EQ(record["group_status"], want ? "完了" : "") << group.dump();
  }

  failing = {"集合絵.png"};
  const Json record = wait_done(cast({{"members", {member("a"), member("b")}}, {"group", true}}));
  EXPECT_EQ(record["group_status"], "失敗");
  EXPECT_EQ(record["errors"], Json::array({"集合絵: 描けません"}));
  EXPECT_FALSE(record.contains("group"));
}

// A member image that cannot be read costs only the lineup: one error prefixed 並び画像 with cause
// other, no lineup key, and the group step still completes.
TEST_F(CastJobsTest, BrokenMemberImageCostsOnlyTheSheets) {
  garbage = {"02_b.png"};
  const Json record = wait_done(cast({{"members", {member("a"), member("b")}}, {"group", true}}));
  ASSERT_EQ(record["errors"].size(), 1u);
  EXPECT_EQ(record["errors"][0].get<std::string>().rfind("並び画像: ", 0), 0u) << record["errors"][0];
  EXPECT_EQ(record["causes"], Json::array({"other"}));
  EXPECT_FALSE(record.contains("lineup"));
  EXPECT_EQ(record["group_status"], "完了");  // the group step still runs
}

// The two members named 双子 merge into one YAML entry whose file_name has no place number, so three
// members give two entries. Each still keeps its own numbered picture, 01 and 03. The record's
// db_entry is the same text as the file.
TEST_F(CastJobsTest, SameNamesShareOneDatabaseEntryButNotTheirImages) {
  const Json members = {member("双子"), member("b"), member("双子")};
  const Json record = wait_done(cast({{"members", members}}));
  const std::string yaml = read_file(folder_of(record) / "character_db.yaml");
  EXPECT_EQ(yaml, record["db_entry"].get<std::string>());
  const YAML::Node db = YAML::Load(yaml);
  ASSERT_EQ(db.size(), 2u);
  EXPECT_EQ(db.begin()->first.as<std::string>(), "双子");
  EXPECT_EQ(db["双子"]["file_name"].as<std::string>(), "双子.png");
  EXPECT_TRUE(fs::exists(folder_of(record) / "01_双子.png"));
  EXPECT_TRUE(fs::exists(folder_of(record) / "03_双子.png"));
}

TEST_F(CastJobsTest, MemberFileNamesAreCleanedButNotTrimmed) {
  // The nameless member's file is 02_.png: with no default name, only the place number and an
  // empty name remain.
  failing = {"02_.png"};
  Json nameless = member("x");
  nameless.erase("name");
  // The slash and the space in "a/b c" become underscores, giving 01_a_b_c.png. " 空白 " keeps its
  // outer spaces as underscores, giving 03__空白_.png. The nameless member's error starts with its
  // empty name.
  const Json record = wait_done(cast({{"members", {member("a/b c"), nameless, member(" 空白 ")}}}));
  EXPECT_TRUE(fs::exists(folder_of(record) / "01_a_b_c.png"));
  EXPECT_TRUE(fs::exists(folder_of(record) / "03__空白_.png"));
  EXPECT_EQ(record["members"][1], Json({{"name", ""}}));
  ASSERT_EQ(record["errors"].size(), 1u);
  EXPECT_EQ(record["errors"][0], ": 描けません");
}

// An engine id the draws do not know is written to cast.json as sent, yet the draws run on codex;
// with no engine at all cast.json says codex. cast.json has no trailing newline and its keys come
// in this order. Members are stored as requested, so the first keeps no style while the cast's
// style is C.
TEST_F(CastJobsTest, CastRecipeDefaultsToCodexAndStyleC) {
  Json first = member("a");
  first.erase("style");
  const Json members = {first, member("b")};
  const Json record = wait_done(cast({{"members", members}, {"engine", "xyz"}}));
  const std::string text = read_file(folder_of(record) / "cast.json");
  EXPECT_NE(text.back(), '\n');
  const Json recipe = Json::parse(text);
  EXPECT_EQ(keys(recipe), (std::vector<std::string>{"style", "engine", "members", "prompts", "created"}));
  EXPECT_EQ(recipe["style"], "C");
  EXPECT_EQ(recipe["engine"], "xyz");
  EXPECT_EQ(recipe["members"], members);
  EXPECT_EQ(recipe["prompts"].size(), 2u);
  EXPECT_EQ(recipe["prompts"][1], draw_of("02_b.png").prompt);
  EXPECT_EQ(draw_of("01_a.png").engine, "codex");

  const Json plain = wait_done(cast({{"members", members}}));
  EXPECT_EQ(Json::parse(read_file(folder_of(plain) / "cast.json"))["engine"], "codex");
}

// An unknown style and a name that is a number both stop the job before drawing: one error
// prefixed 生成を始められません, no folder key, seconds last, and no draw in either case.
TEST_F(CastJobsTest, FailureBeforeDrawingEndsTheJobWithTheReason) {
  const Json cases[] = {
      {member("a"), {{"name", "b"}, {"style", "no-such-style"}}},
      {member("a"), {{"name", 7}}},
  };
  for (const Json& members : cases) {
    const Json record = wait_done(cast({{"members", members}}));
    ASSERT_EQ(record["errors"].size(), 1u) << members.dump();
    EXPECT_EQ(record["errors"][0].get<std::string>().rfind("生成を始められません: ", 0), 0u) << record["errors"][0];
    EXPECT_FALSE(record.contains("folder"));
    EXPECT_EQ(keys(record).back(), "seconds");
  }
  EXPECT_TRUE(draws().empty());
}

// before_draw runs inside each draw while the job is live. The mutex guards seen and slots_seen,
// because the members are drawn at once and several draws may call the hook together. The keys it
// captures stop before any sheet or group step and before seconds.
TEST_F(CastJobsTest, RecordWhileDrawingHasFolderButNoSeconds) {
  Json seen;
  std::string slots_seen;
  std::mutex seen_mu;
  before_draw = [&](const std::string&) {
    std::lock_guard<std::mutex> lock(seen_mu);
    seen = running_record();
    slots_seen = read_file(utf8_path(seen["folder"].get<std::string>()) / "slots.json");
  };
  wait_done(cast({{"members", {member("a"), member("b")}}}));
  std::lock_guard<std::mutex> lock(seen_mu);
  // A restart now would leave the members as unfinished, not as failed.
  EXPECT_TRUE(Json::parse(slots_seen).value("running", false)) << slots_seen;
  EXPECT_EQ(keys(seen), (std::vector<std::string>{"id", "kind", "members", "errors", "causes", "done", "started",
                                                   "group_status", "want_group", "waiting", "folder", "db_entry"}));
}

}  // namespace
}  // namespace mirune

namespace mirune {
namespace {

// The real engines, driving the stand-in codex and agy tools.
class StandInCastTest : public CastJobsTest {
 protected:
  // Skipped on Windows because the tools are shell scripts. The tools folder goes first on PATH,
  // and both engine binaries point into it before init_engines runs.
  void SetUp() override {
    CastJobsTest::SetUp();
    if (IS_WIN) GTEST_SKIP() << "the stand-in tools here are shell scripts";
    const std::string tools = path_utf8(testing::stand_ins_dir());
    set_env("PATH", tools + ":" + get_env("PATH").value_or("/usr/bin:/bin"));
    set_codex_bin_for_testing(tools + "/codex");
    set_agy_bin_for_testing(tools + "/agy");
    init_engines();
  }
};

// Each engine runs a full two-member cast with a group and no error, producing all five pictures;
// the 800-wide grey sheet fits two members. A single job with count 2 then exercises api_generate
// on the same tools.
TEST_F(StandInCastTest, CastAndSingleJobWithTheStandInTools) {
  for (const std::string engine : {"codex", "gemini"}) {
    SCOPED_TRACE(engine);
    const Json record =
        wait_done(cast({{"members", {member("あおい"), member("ひなた")}}, {"group", true}, {"engine", engine}}));
    EXPECT_EQ(record["errors"], Json::array());
    EXPECT_EQ(record["group_status"], "完了");
    for (const char* file : {"01_あおい.png", "02_ひなた.png", "並び_カラー.png", "並び_白黒.png", "集合絵.png"}) {
      EXPECT_TRUE(fs::exists(folder_of(record) / utf8_path(file))) << file;
    }
    EXPECT_EQ(png_width(folder_of(record) / "並び_白黒.png"), 800);
  }
  HttpRequest request;
  request.body = Json({{"selection", {{"name", "みどり"}}}, {"count", 2}}).dump();
  const Json record = wait_done(Json::parse(api_generate(request).body)["id"].get<std::string>());
  EXPECT_EQ(record["errors"], Json::array());
  EXPECT_EQ(record["images"].size(), 2u);
}

}  // namespace
}  // namespace mirune
