#include "results/cast_record.h"

#include <gtest/gtest.h>

#include "recipe/cast_plan.h"
#include "results/folder_files.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;

Json members_of(size_t count) {
  Json members = Json::array();
  for (size_t i = 1; i <= count; ++i) members.push_back({{"name", "m" + std::to_string(i)}});
  return members;
}

// Whatever a copied-in cast.json claims, a cast is read only with two to
// CAST_MAX member objects; anything else is damaged, with a reason when
// there is more to say than that the file is no JSON object.
TEST(CastRecord, OnlyACastOfTwoToTheCastLimitIsRead) {
  struct Case {
    const char* what;
    std::string text;
    CastRecord::State state;
    std::string problem;  // expected within the problem; "" for none at all
  } cases[] = {
      {"two", Json{{"members", members_of(2)}}.dump(), CastRecord::State::kRead, ""},
      {"the limit", Json{{"members", members_of(CAST_MAX)}}.dump(), CastRecord::State::kRead, ""},
      {"one past the limit", Json{{"members", members_of(CAST_MAX + 1)}}.dump(), CastRecord::State::kDamaged,
       "配役が 8 人のため読めません（キャストは2〜7人）"},
      {"a thousand", Json{{"members", members_of(1000)}}.dump(), CastRecord::State::kDamaged, "1000 人"},
      {"one", Json{{"members", members_of(1)}}.dump(), CastRecord::State::kDamaged, "1 人"},
      {"none", Json{{"members", Json::array()}}.dump(), CastRecord::State::kDamaged, "0 人"},
      {"no list", R"({"members": {"name": "a"}})", CastRecord::State::kDamaged, "配役（members）が読めません"},
      {"no members", R"({"style": "C"})", CastRecord::State::kDamaged, "配役（members）が読めません"},
      {"a member no object", R"({"members": [{"name": "a"}, "b"]})", CastRecord::State::kDamaged,
       "配役（members）が読めません"},
      {"no JSON object", "[1, 2]", CastRecord::State::kDamaged, ""},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    testing::spit(dir.path() / CAST_FILE, c.text);
    const CastRecord cast = read_cast_record(dir.path());
    EXPECT_EQ(cast.state, c.state) << c.what;
    if (c.problem.empty()) {
      EXPECT_EQ(cast.problem, "") << c.what;
    } else {
      EXPECT_NE(cast.problem.find(c.problem), std::string::npos) << c.what << ": " << cast.problem;
      EXPECT_EQ(cast.problem.rfind(CAST_FILE, 0), 0u) << c.what << ": " << cast.problem;  // names the file
    }
    EXPECT_EQ(cast.recipe.is_null(), c.state != CastRecord::State::kRead) << c.what;
  }
}

TEST(CastRecord, AMissingFileIsNoCastAndAHugeOneIsNeverRead) {
  testing::TempDir dir;
  EXPECT_EQ(read_cast_record(dir.path()).state, CastRecord::State::kMissing);
  testing::spit(dir.path() / CAST_FILE, "");
  fs::resize_file(dir.path() / CAST_FILE, 200u << 20);  // sparse: no time to write
  const CastRecord huge = read_cast_record(dir.path());
  EXPECT_EQ(huge.state, CastRecord::State::kDamaged);
  EXPECT_EQ(huge.problem, "cast.json が大きすぎるため読めません（1024KBまで）");
}

}  // namespace
}  // namespace mirune
