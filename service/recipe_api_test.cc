/*
 * Tests the recipe endpoints against a fixture catalog. It covers how the part list takes its
 * gender from the raw target, how the page's first-screen block is filled, the prompt preview, the
 * cast plan's count, fixed-part and seed rules, and the re-roll's member and index checks. Most
 * expectations are direct calls to parts, build, plan_cast, reroll_member and describe with the
 * same inputs. So these tests check how the endpoints parse requests and shape replies, not how
 * the recipe itself is chosen.
 */
#include "service/recipe_api.h"

#include <gtest/gtest.h>

#include <chrono>

#include "recipe/cast_plan.h"
#include "recipe/cast_reroll.h"
#include "recipe/parts.h"
#include "recipe/prompt.h"
#include "recipe/recipe_test_data.h"

namespace mirune {
namespace {

using testing::TempDir;

class RecipeApiTest : public ::testing::Test {
 protected:
  // Builds a fixture catalog in a fresh temporary folder with one reference sheet file,
  // eyes_C_m_bw.png, which the male preview below expects as its only reference.
  void SetUp() override { testing::use_fixture_root(root_.path(), {"eyes_C_m_bw.png"}); }
  TempDir root_;
};

HttpRequest get(const std::string& target) { return {"GET", target, {}, ""}; }
HttpRequest post(const std::string& target, const std::string& body) { return {"POST", target, {}, body}; }

// A non-200 status records a test failure, but the body is still parsed so the caller's
// comparisons run.
Json reply_json(const HttpReply& reply) {
  EXPECT_EQ(reply.status, 200);
  return Json::parse(reply.body);
}

TEST_F(RecipeApiTest, PartsTakeTheGenderFromTheWholeTarget) {
  // The pattern needs one or more Unicode letters, digits or "_" after the first "gender=" that
  // has any. So "Male" and "males" are not taken over, and the first of two filled values wins. An
  // empty "gender=" is skipped for the next one. "xgender=male_" reads as "male_". The letter é
  // extends the word to "maleé", while "%" ends it, leaving "male".
  const std::pair<const char*, const char*> cases[] = {
      {"/api/parts", "female"},
      {"/api/parts?gender=male", "male"},
      {"/api/parts?gender=mascot", "mascot"},
      {"/api/parts?gender=Male", "female"},
      {"/api/parts?gender=males", "female"},
      {"/api/parts?gender=female", "female"},
      {"/api/parts?gender=", "female"},
      {"/api/parts?gender=-male", "female"},
      {"/api/parts?gender=female&gender=male", "female"},
      {"/api/parts?gender=&gender=male", "male"},
      {"/api/parts?x=1&xgender=male_", "female"},
      {"/api/parts/more?q=gender=male", "male"},
      {"/api/parts?gender=male\xC3\xA9", "female"},  // a Unicode letter continues the word
      {"/api/parts?gender=male%20x", "male"},
  };
  for (const auto& [target, gender] : cases) {
    EXPECT_EQ(reply_json(api_parts(get(target))), parts(gender)) << target;
  }
  // A find() result of 0 means the content type begins with application/json.
  EXPECT_EQ(api_parts(get("/api/parts")).content_type.find("application/json"), 0u);
}

TEST_F(RecipeApiTest, PageGetsTheWomensPartListAndItsFirstThumbnailsInPlaceOfTheMark) {
  // The spaced comment "<!-- first-screen -->" is not the mark and must survive unchanged.
  const std::string page = "<head>\n<!--first-screen-->\n</head><body><!-- first-screen --></body>";
  const std::string filled = with_first_screen(page);
  EXPECT_EQ(filled.find(FIRST_SCREEN_MARK), std::string::npos);
  // rfind with position 0 is a starts-with test: the text before the mark is kept as it was.
  EXPECT_EQ(filled.rfind("<head>\n", 0), 0u);
  EXPECT_NE(filled.find("\n</head><body><!-- first-screen --></body>"), std::string::npos);

  const std::string open = "<script id=\"first-parts\" type=\"application/json\">";
  const std::size_t from = filled.find(open) + open.size();
  const std::string json = filled.substr(from, filled.find("</script>", from) - from);
  EXPECT_EQ(json.find('<'), std::string::npos);  // nothing in it can end the script block
  EXPECT_EQ(Json::parse(json), parts("female"));

  // Preload links for the first catalog thumbnails in list order, swatches skipped.
  std::vector<std::string> thumbs;
  for (const Json& part : parts("female")) {
    for (const Json& item : part["items"]) {
      if (item.value("thumb", Json()).is_string()) thumbs.push_back(item["thumb"].get<std::string>());
    }
  }
  // More than twelve thumbnails exist, so the cap of twelve preloads is actually exercised.
  ASSERT_GT(thumbs.size(), 12u);
  std::vector<std::string> preloaded;
  const std::string link = "<link rel=\"preload\" as=\"image\" fetchpriority=\"high\" href=\"";
  for (std::size_t at = filled.find(link); at != std::string::npos; at = filled.find(link, at + 1)) {
    const std::size_t href = at + link.size();
    preloaded.push_back(filled.substr(href, filled.find('"', href) - href));
  }
  // Exactly the first twelve thumbnails, in order, get preload links.
  EXPECT_EQ(preloaded, std::vector<std::string>(thumbs.begin(), thumbs.begin() + 12));

  // A page without the mark comes back byte for byte.
  EXPECT_EQ(with_first_screen("<html>no mark</html>"), "<html>no mark</html>");
}

TEST_F(RecipeApiTest, PreviewSendsThePromptAndTheSheetNamesOnly) {
  // An empty body reads as an empty object, so the reply is the plain default prompt with no
  // references.
  const Json empty = reply_json(api_preview(post("/api/preview", "")));
  EXPECT_EQ(empty, Json({{"prompt", build(Json::object()).prompt}, {"refs", Json::array()}}));

  const Json man = reply_json(api_preview(post("/api/preview", R"({"gender": "male", "eyes": "2"})")));
  // The reply names each reference by file name only, not by its full path.
  EXPECT_EQ(man["refs"], Json::array({"eyes_C_m_bw.png"}));
  EXPECT_EQ(man["prompt"], build({{"gender", "male"}, {"eyes", "2"}}).prompt);

  const Json mascot = reply_json(api_preview(post("/api/preview", R"({"gender": "mascot", "eyes": "2"})")));
  // A mascot prompt uses no reference sheets, so the same eyes choice brings none.
  EXPECT_EQ(mascot["refs"], Json::array());
  EXPECT_EQ(mascot["prompt"].get<std::string>().rfind("Professional mascot design", 0), 0u);

  // A style that is no preset and a body that is no object end the request.
  EXPECT_ANY_THROW(api_preview(post("/api/preview", R"({"style": "Z"})")));
  EXPECT_ANY_THROW(api_preview(post("/api/preview", "[1]")));
}

TEST_F(RecipeApiTest, PlanCountAndFixedParts) {
  // The count may be text ("4" gives 4) and is cut to a whole number (3.9 gives 3). These cases
  // land between 2 and 7 members: 1 and -3 give 2, and 100 gives 7.
  const std::pair<const char*, size_t> counts[] = {
      {R"({"seed": 3})", 5},
      {R"({"seed": 3, "count": "4"})", 4},
      {R"({"seed": 3, "count": 1})", 2},
      {R"({"seed": 3, "count": -3})", 2},
      {R"({"seed": 3, "count": 100})", 7},
      {R"({"seed": 3, "count": 3.9})", 3},
  };
  for (const auto& [body, expected] : counts) {
    const Json reply = reply_json(api_cast_plan(post("/api/cast/plan", body)));
    EXPECT_EQ(reply["members"].size(), expected) << body;
    ASSERT_EQ(reply["labels"].size(), expected) << body;
    for (size_t i = 0; i < expected; ++i) EXPECT_EQ(reply["labels"][i], describe(reply["members"][i]));
  }
  // A count that is present but null, a list, or non-numeric text fails. So do the seed "x", an
  // object seed, and fixed parts that are not an object. Each throws out of the endpoint rather
  // than replying.
  for (const char* bad : {R"({"count": null})", R"({"count": [3]})", R"({"count": "three"})", R"({"seed": "x"})",
                          R"({"seed": {}})", R"({"fixed": "male"})"}) {
    EXPECT_ANY_THROW(api_cast_plan(post("/api/cast/plan", bad))) << bad;
  }

  // Fixed entries with empty values ("", null, 0) are dropped before planning. So the plan equals
  // one made with only gender and outfit fixed.
  const Json plan = reply_json(
      api_cast_plan(post("/api/cast/plan", R"({"seed": 8, "count": 3, "fixed": {"hair_color": "", "gender": "male",
                                  "notes": null, "outfit": "3", "age": 0}})")));
  EXPECT_EQ(Json(plan["members"]), Json(plan_cast({{"gender", "male"}, {"outfit", "3"}}, 3, 8)));
  // Labels come from describe, which gives outfit "3" its catalog wording.
  EXPECT_EQ(plan["labels"][0]["outfit"], "スーツ");
  // A null "fixed" means no fixed parts, just like leaving it out.
  EXPECT_NO_THROW(api_cast_plan(post("/api/cast/plan", R"({"fixed": null, "seed": 1})")));
}

TEST_F(RecipeApiTest, PlanSeedRules) {
  auto members = [](const std::string& body) {
    return reply_json(api_cast_plan(post("/api/cast/plan", body)))["members"];
  };
  const Json twelve = Json(plan_cast(Json::object(), 5, 12));
  EXPECT_EQ(members(R"({"seed": 12})"), twelve);
  // The text "12" and the number 12.7 both become seed 12, and true becomes seed 1.
  EXPECT_EQ(members(R"({"seed": "12"})"), twelve);
  EXPECT_EQ(members(R"({"seed": 12.7})"), twelve);
  EXPECT_EQ(members(R"({"seed": true})"), Json(plan_cast(Json::object(), 5, 1)));

  using std::chrono::duration_cast;
  using std::chrono::seconds;
  using std::chrono::system_clock;
  // These seeds all mean "use the current time in seconds". Every second from before to after the
  // call is tried, because the clock may tick while the plan is made.
  for (const char* body : {"{}", R"({"seed": null})", R"({"seed": 0})", R"({"seed": false})", R"({"seed": ""})"}) {
    const long long before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    const Json got = members(body);
    const long long after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    bool matched = false;
    for (long long t = before; t <= after; ++t) matched = matched || got == Json(plan_cast(Json::object(), 5, t));
    EXPECT_TRUE(matched) << body;
  }
}

// The re-roll endpoint hands the request to the planner's re-roll and
// labels the new member; a bad index is a 400, a malformed body no reply.
TEST_F(RecipeApiTest, RerollReplacesOneMemberWithLabels) {
  const Json fixed = {{"gender", "female"}, {"outfit", "1"}};
  const std::vector<Json> cast = plan_cast(fixed, 3, 5);
  const Json body = {{"fixed", fixed}, {"members", cast}, {"index", 1}, {"seed", 9}};
  const Json reply = reply_json(api_cast_reroll(post("/api/cast/reroll", body.dump())));
  EXPECT_EQ(reply["member"], reroll_member(fixed, cast, 1, 9));
  EXPECT_EQ(reply["labels"], describe(reply["member"]));

  // Index 3 is past a three-member cast, and -1 is refused by the endpoint itself. A missing index
  // defaults to -1. All three give 400 with the same message.
  for (const Json& index : {Json(3), Json(-1), Json(nullptr)}) {
    Json bad = body;
    if (index.is_null()) bad.erase("index");
    else bad["index"] = index;
    const HttpReply refused = api_cast_reroll(post("/api/cast/reroll", bad.dump()));
    EXPECT_EQ(refused.status, 400) << index;
    EXPECT_EQ(Json::parse(refused.body)["error"], "振り直す人の番号が配役の外です");
  }
  Json one = body;
  // A cast of one member is refused with 400 too: reroll_member raises invalid_argument for it,
  // which the endpoint turns into a reply.
  one["members"] = Json::array({cast[0]});
  one["index"] = 0;
  EXPECT_EQ(api_cast_reroll(post("/api/cast/reroll", one.dump())).status, 400);
  // Members that are not a list, or list entries that are not objects, throw RequestError out of
  // the endpoint instead of replying 400.
  EXPECT_ANY_THROW(api_cast_reroll(post("/api/cast/reroll", R"({"members": 3, "index": 0})")));
  EXPECT_ANY_THROW(api_cast_reroll(post("/api/cast/reroll", R"({"members": [1, 2], "index": 0})")));
}

}  // namespace
}  // namespace mirune
