// The presets store: what is saved reads back as it was typed, a name or a
// choice that breaks the rules is refused, the store is bounded, and a
// damaged file neither breaks the list nor is lost on the next save.
#include "service/presets.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int status_of(const std::function<void()>& change) {
  try {
    change();
  } catch (const PresetError& error) {
    return error.status;
  }
  return 200;
}

TEST(Presets, SaveReplaceAndDeleteRoundTrip) {
  TempDir dir;
  EXPECT_EQ(load_presets(dir.path()), (Json{{"presets", Json::array()}, {"damaged", false}, {"unlisted", 0}}));

  const Json twin = Json{{"hair_style", "twin_tails"}, {"eye_color", "blue"}, {"tags", {"a", "b"}}};
  save_preset(dir.path(), "female", "いつもの 🌸", twin);
  save_preset(dir.path(), "male", "いつもの 🌸", Json{{"hair_style", "short"}});
  // The same kind and name: replaced in its place, not added.
  save_preset(dir.path(), "female", "いつもの 🌸", Json{{"hair_style", "bob"}});
  save_preset(dir.path(), "mascot", "  中の空白は そのまま　", Json::object());

  const Json list = load_presets(dir.path())["presets"];
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (Json{{"name", "いつもの 🌸"}, {"kind", "female"}, {"selection", {{"hair_style", "bob"}}}}));
  EXPECT_EQ(list[1]["kind"], "male");
  EXPECT_EQ(list[2]["name"], "中の空白は そのまま") << "kept without the white space around it";

  const Json after = delete_preset(dir.path(), "female", "いつもの 🌸");
  ASSERT_EQ(after["presets"].size(), 2u);
  EXPECT_EQ(after["presets"][0]["kind"], "male");
  EXPECT_EQ(load_presets(dir.path())["presets"], after["presets"]);
  EXPECT_EQ(status_of([&] { delete_preset(dir.path(), "female", "いつもの 🌸"); }), 404);
}

TEST(Presets, RefusesBadNamesKindsAndChoices) {
  TempDir dir;
  const Json ok = Json{{"hair_style", "bob"}};
  struct Case {
    std::string kind, name;
    Json selection;
  };
  for (const auto& c : std::vector<Case>{
           {"female", "", ok},
           {"female", " \t　", ok},
           {"female", "二行\nの名前", ok},
           {"female", "tab\tname", ok},
           {"female", "del\x7f", ok},
           {"female", "c1\xc2\x85", ok},
           {"female", "bad \xff utf8", ok},
           {"female", std::string(41, 'a'), ok},
           {"cast", "名前", ok},
           {"female", "名前", Json::array()},
           {"female", "名前", Json{{"nested", {{"a", 1}}}}},
           {"female", "名前", Json{{"long", std::string(MAX_PRESET_BYTES, 'x')}}},
       }) {
    EXPECT_EQ(status_of([&] { save_preset(dir.path(), c.kind, c.name, c.selection); }), 400) << c.name;
  }
  EXPECT_FALSE(fs::exists(dir.path() / PRESETS_FILE));
  // Forty code points is still a name, however many bytes they take.
  EXPECT_EQ(status_of([&] { save_preset(dir.path(), "female", std::string(40 * 4, 'a').substr(0, 40), ok); }), 200);
  std::string forty_wide;
  for (int i = 0; i < 40; ++i) forty_wide += "😀";
  EXPECT_EQ(status_of([&] { save_preset(dir.path(), "female", forty_wide, ok); }), 200);
}

TEST(Presets, TheStoreIsBoundedButAFullOneStillReplaces) {
  TempDir dir;
  for (std::size_t i = 0; i < MAX_PRESETS; ++i) save_preset(dir.path(), "male", "p" + std::to_string(i), Json::object());
  EXPECT_EQ(status_of([&] { save_preset(dir.path(), "male", "one more", Json::object()); }), 409);
  EXPECT_EQ(status_of([&] { save_preset(dir.path(), "male", "p7", Json{{"hair_style", "bob"}}); }), 200);
  EXPECT_EQ(load_presets(dir.path())["presets"][7]["selection"]["hair_style"], "bob");
}

// Each kind has its own fifty: a full 女性 list leaves 男性 room, and the
// refusal names the kind that is full.
TEST(Presets, EachKindIsBoundedOnItsOwn) {
  TempDir dir;
  for (std::size_t i = 0; i < MAX_PRESETS; ++i) save_preset(dir.path(), "female", "p" + std::to_string(i), Json::object());
  EXPECT_EQ(status_of([&] { save_preset(dir.path(), "male", "制服", Json::object()); }), 200);
  EXPECT_EQ(status_of([&] { save_preset(dir.path(), "mascot", "制服", Json::object()); }), 200);
  try {
    save_preset(dir.path(), "female", "one more", Json::object());
    ADD_FAILURE() << "a fifty-first 女性 preset was taken";
  } catch (const PresetError& error) {
    EXPECT_EQ(error.status, 409);
    EXPECT_EQ(std::string(error.what()).rfind("女性のプリセットは50個までです。", 0), 0u) << error.what();
  }
  EXPECT_EQ(load_presets(dir.path())["presets"].size(), MAX_PRESETS + 2);
}

// White space around a name, ASCII or full-width, makes no other preset:
// saving replaces, deleting finds it, and a file that holds both spellings
// lists the first and keeps the other.
TEST(Presets, NamesAreComparedWithoutTheWhiteSpaceAroundThem) {
  TempDir dir;
  save_preset(dir.path(), "female", "制服", Json{{"outfit", "a"}});
  for (const std::string spelling : {" 制服", "制服 ", "\u3000制服\u3000", " \u3000制服"}) {
    const Json after = save_preset(dir.path(), "female", spelling, Json{{"outfit", spelling}});
    ASSERT_EQ(after["presets"].size(), 1u) << spelling;
    EXPECT_EQ(after["presets"][0]["name"], "制服") << spelling;
    EXPECT_EQ(after["presets"][0]["selection"]["outfit"], spelling);
  }
  EXPECT_EQ(delete_preset(dir.path(), "female", "　制服")["presets"].size(), 0u);

  const Json both = {{"presets", {{{"name", " 制服"}, {"kind", "male"}, {"selection", {{"outfit", "first"}}}},
                                  {{"name", "制服"}, {"kind", "male"}, {"selection", {{"outfit", "second"}}}}}}};
  std::ofstream(dir.path() / PRESETS_FILE, std::ios::binary) << both.dump();
  const Json listed = load_presets(dir.path());
  ASSERT_EQ(listed["presets"].size(), 1u);
  EXPECT_EQ(listed["presets"][0]["selection"]["outfit"], "first");
  EXPECT_EQ(listed["unlisted"], 1);
  save_preset(dir.path(), "male", "制服", Json{{"outfit", "third"}});
  const Json file = Json::parse(slurp(dir.path() / PRESETS_FILE))["presets"];
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(file[0]["selection"]["outfit"], "third");
  EXPECT_EQ(file[1], both["presets"][1]) << "the other spelling is kept as it was";
}

TEST(Presets, ADamagedFileListsNothingAndIsKeptAsideOnTheNextSave) {
  for (const std::string& damaged :
       std::vector<std::string>{"{\"presets\": [tr", "[1, 2]", std::string(MAX_PRESETS_FILE + 1, ' '),
                                "{\"presets\": [" + std::string(100000, '[') + std::string(100000, ']') + "]}"}) {
    TempDir dir;
    std::ofstream(dir.path() / PRESETS_FILE, std::ios::binary) << damaged;
    EXPECT_EQ(load_presets(dir.path()), (Json{{"presets", Json::array()}, {"damaged", true}, {"unlisted", 0}}));
    EXPECT_EQ(status_of([&] { delete_preset(dir.path(), "female", "x"); }), 404);
    EXPECT_EQ(slurp(dir.path() / PRESETS_FILE), damaged);

    const Json saved = save_preset(dir.path(), "female", "新しい", Json::object());
    EXPECT_EQ(saved["damaged"], false);
    EXPECT_EQ(load_presets(dir.path())["presets"].size(), 1u);
    EXPECT_EQ(slurp(dir.path() / DAMAGED_PRESETS_FILE), damaged);
  }
}

// A file the page cannot wholly use: sixty presets, one with choices nested
// deeper than a preset holds, one of a kind the page has no tab for, one
// that is no preset at all. The page lists the first fifty it can apply;
// every change writes the others back as they were.
TEST(Presets, EntriesThePageCannotListAreKeptThroughEveryChange) {
  TempDir dir;
  Json entries = Json::array();
  for (int i = 0; i < 57; ++i)
    entries.push_back({{"name", "p" + std::to_string(i)}, {"kind", "female"}, {"selection", {{"eyes", "e1"}}}});
  entries.insert(entries.begin() + 3, Json{{"name", "入れ子"}, {"kind", "female"}, {"selection", {{"a", {{"b", 1}}}}}});
  entries.insert(entries.begin() + 5, Json{{"name", "配役"}, {"kind", "cast"}, {"selection", Json::object()}});
  entries.push_back(7);
  ASSERT_EQ(entries.size(), 60u);
  std::ofstream(dir.path() / PRESETS_FILE, std::ios::binary) << Json{{"presets", entries}}.dump();

  const Json listed = load_presets(dir.path());
  EXPECT_EQ(listed["presets"].size(), MAX_PRESETS);
  EXPECT_EQ(listed["unlisted"], 10);
  EXPECT_EQ(listed["damaged"], false);

  const Json after = delete_preset(dir.path(), "female", "p0");
  EXPECT_EQ(after["presets"].size(), MAX_PRESETS) << "the first beyond the fifty takes its place";
  EXPECT_EQ(after["unlisted"], 9);
  Json kept = entries;
  kept.erase(0);
  EXPECT_EQ(Json::parse(slurp(dir.path() / PRESETS_FILE))["presets"], kept);
  EXPECT_FALSE(fs::exists(dir.path() / DAMAGED_PRESETS_FILE)) << "nothing needed to go aside";
  EXPECT_EQ(status_of([&] { save_preset(dir.path(), "female", "one more", Json::object()); }), 409);
}

// Whatever holds the name of the copy kept aside, an earlier copy or a
// folder, the next free name is taken: no save fails for it, and nothing
// kept aside before is replaced.
TEST(Presets, ADamagedFileGoesAsideUnderAFreshNameWhenTheUsualOneIsTaken) {
  TempDir dir;
  fs::create_directory(dir.path() / DAMAGED_PRESETS_FILE);
  std::ofstream(dir.path() / "presets.damaged-2.json", std::ios::binary) << "an earlier copy";
  std::ofstream(dir.path() / PRESETS_FILE, std::ios::binary) << "{\"presets\": [tr";

  EXPECT_EQ(save_preset(dir.path(), "male", "新しい", Json::object())["presets"].size(), 1u);
  EXPECT_EQ(slurp(dir.path() / "presets.damaged-3.json"), "{\"presets\": [tr");
  EXPECT_EQ(slurp(dir.path() / "presets.damaged-2.json"), "an earlier copy");
  EXPECT_TRUE(fs::is_directory(dir.path() / DAMAGED_PRESETS_FILE));

  // A file that is itself a folder is moved aside the same way.
  fs::remove(dir.path() / PRESETS_FILE);
  fs::create_directory(dir.path() / PRESETS_FILE);
  EXPECT_EQ(load_presets(dir.path())["damaged"], true);
  EXPECT_EQ(save_preset(dir.path(), "male", "次", Json::object())["presets"].size(), 1u);
  EXPECT_TRUE(fs::is_directory(dir.path() / "presets.damaged-4.json"));
}

// Unlisted entries that would make the file too large to read back go aside
// with the file they came in; the new file keeps what the page lists.
TEST(Presets, UnlistedEntriesThatWouldOverfillTheFileGoAsideWithIt) {
  TempDir dir;
  const std::string bulky(MAX_PRESETS_FILE - 200, 'x');
  const std::string original = Json{{"presets", Json::array({{{"name", "重い"}, {"kind", "female"}, {"selection", {{"x", bulky}}}}})}}.dump();
  ASSERT_LE(original.size(), MAX_PRESETS_FILE);
  std::ofstream(dir.path() / PRESETS_FILE, std::ios::binary) << original;
  EXPECT_EQ(load_presets(dir.path())["unlisted"], 1);

  const Json saved = save_preset(dir.path(), "female", "軽い", Json{{"eyes", "e2"}});
  EXPECT_EQ(saved["unlisted"], 0);
  EXPECT_EQ(slurp(dir.path() / DAMAGED_PRESETS_FILE), original);
  EXPECT_EQ(load_presets(dir.path())["presets"].size(), 1u);
}

}  // namespace
}  // namespace mirune
