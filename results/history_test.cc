/*
 * Builds result folders by hand in a temporary output folder and checks what history_page and
 * summarise_folder make of them. Each test writes recipe.json, cast.json, slots.json, stopped.json
 * and pictures with spit or the record helpers, then compares the fields of a page or of one
 * summary. The fixture's TempDir gives every test its own output folder, so no test sees another's
 * folders. One test sets folder times by hand to show when a kept summary or folder list is reused
 * and when it is read again. The last test covers favourites.json alone.
 */
#include "results/history.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>

#include "results/favourites.h"
#include "results/records.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;

using testing::spit;

// Sets a folder's time of change an hour back: old enough to be trusted.
void age(const fs::path& p) { fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1)); }

// A query for paging and for the text, kind and favourite filters; family, member, folder,
// derived_only and hide_failed keep their defaults.
HistoryQuery query(long long offset, int limit, std::string text = "", std::string kind = "", bool favourites = false) {
  HistoryQuery q;
  q.offset = offset;
  q.limit = limit;
  q.text = std::move(text);
  q.kind = std::move(kind);
  q.favourites_only = favourites;
  return q;
}

// The folder names of a page's entries in the page's own newest-first order, so that whole pages
// compare in one expectation.
std::vector<std::string> names_of(const Json& page) {
  std::vector<std::string> names;
  for (const Json& e : page["entries"]) names.push_back(e["folder"]);
  return names;
}

// Flattens a list to strings: with `field`, that member of each object (a picture's "file" or
// "label"); without it, each item itself, since "failed", "halted" and "unfinished" hold plain
// labels.
std::vector<std::string> labels(const Json& list, const char* field = nullptr) {
  std::vector<std::string> out;
  for (const Json& item : list) out.push_back(field ? item[field].get<std::string>() : item.get<std::string>());
  return out;
}

class HistoryTest : public ::testing::Test {
 protected:
  // u8path, so that Japanese and emoji names written in UTF-8 become the same path on every
  // platform.
  fs::path folder(const std::string& name) { return dir_.path() / fs::u8path(name); }
  // Writes a single-character result: a recipe with the given selection, a fixed engine and
  // creation time, and `pictures` candidates numbered from 1 (none when 0). Called again on the
  // same name, it rewrites the recipe in place, which AChangedFolderIsReadAgain relies on.
  void single(const std::string& name, const std::string& gender, const std::string& who, const std::string& notes,
              int pictures) {
    spit(folder(name) / "recipe.json",
         Json{{"selection", {{"gender", gender}, {"name", who}, {"notes", notes}}}, {"engine", "codex"},
              {"prompt", "p"}, {"refs", Json::array()}, {"created", "2026-12-01T10:00:00"}}.dump());
    // Files named 候補1.png, 候補2.png and so on, whose labels (候補N) are what the failed and halted
    // lists hold.
    for (int i = 1; i <= pictures; ++i) spit(folder(name) / fs::u8path("候補" + std::to_string(i) + ".png"), "png");
  }
  mirune::testing::TempDir dir_;
};

TEST_F(HistoryTest, SumsUpEveryKindOfFolder) {
  // The link folder is made at the end of this setup, and the expected list shows that a link to a
  // result folder is not listed.
  if (!testing::symlinks_available()) GTEST_SKIP() << "no symbolic links can be made here";
  single("261201-100000_あおい", "female", "あおい", "明るい", 1);
  spit(folder("261201-100000_あおい") / "slots.json", R"({"count": 3, "failed": [2, 3]})");
  set_favourite(folder("261201-100000_あおい"), "候補1.png", true);
  spit(folder("261202-100000_キャスト3人") / "cast.json",
       Json{{"style", "C"}, {"engine", "gemini"},
            {"members", {{{"name", "A"}, {"gender", "male"}}, {{"name", "B"}}, {{"name", "C"}, {"notes", "無口"}}}},
            {"prompts", {"a", "b", "c"}}, {"created", "2026-12-02T10:00:00"}}.dump());
  for (const char* f : {"01_A.png", "03_C.png", "集合絵.png", "並び_カラー.png"})
    spit(folder("261202-100000_キャスト3人") / fs::u8path(f), "png");
  // A recipe with only a gender: with no name given, the name comes from what follows the folder
  // name's prefix, "stopped".
  spit(folder("261203-100000_stopped") / "recipe.json", R"({"selection": {"gender": "mascot"}})");
  spit(folder("261203-100000_stopped") / "stopped.json", "{}");
  // Cut-off JSON gives a damaged entry that still lists its picture and takes its time from the
  // folder name's digits.
  spit(folder("261204-100000_壊れ") / "recipe.json", "{\"selection\": ");
  spit(folder("261204-100000_壊れ") / "候補1.png", "png");
  // A recipe nested a hundred thousand levels deep must come out as damaged too.
  spit(folder("261205-100000_深い") / "recipe.json", std::string(100000, '[') + std::string(100000, ']'));
  // An earlier kind of folder: no time, no engine, a picture of another name.
  spit(folder("251105-090807_昔") / "recipe.json", R"({"selection": {"gender": "male"}, "prompt": "p"})");
  spit(folder("251105-090807_昔") / "picture.png", "png");
  // A folder without a recipe, and a loose file at the top of the output folder, are both left out
  // of the list.
  spit(folder("自分のフォルダ") / "memo.txt", "not ours");
  spit(dir_.path() / "loose.json", "{}");
  fs::create_directory_symlink(folder("261201-100000_あおい"), folder("261299-000000_link"));

  const Json page = history_page(dir_.path(), HistoryQuery{});
  // Sorted newest first by folder name; the link and the folder that is not ours are absent.
  EXPECT_EQ(names_of(page), (std::vector<std::string>{"261205-100000_深い", "261204-100000_壊れ", "261203-100000_stopped",
                                                     "261202-100000_キャスト3人", "261201-100000_あおい", "251105-090807_昔"}));
  const Json& deep = page["entries"][0];
  EXPECT_EQ(deep["kind"], "damaged");
  const Json& damaged = page["entries"][1];
  EXPECT_EQ(damaged["kind_ja"], "読めない記録");
  EXPECT_EQ(labels(damaged["pictures"], "file"), std::vector<std::string>{"候補1.png"});
  EXPECT_EQ(damaged["created"], "2026-12-04T10:00:00");
  const Json& stopped = page["entries"][2];
  EXPECT_EQ(stopped["kind"], "mascot");
  EXPECT_TRUE(stopped["stopped"]);
  EXPECT_EQ(stopped["name"], "stopped");
  const Json& cast = page["entries"][3];
  EXPECT_EQ(cast["kind_ja"], "キャスト");
  EXPECT_EQ(cast["name"], "A・B・C");
  EXPECT_EQ(cast["memo"], "無口");
  EXPECT_EQ(cast["engine"], "gemini");
  // Cast labels are member names without the number prefix, and the group picture is listed. The
  // lineup sheet is not. With neither slots.json nor a stop, B, who has no picture, counts as
  // failed.
  EXPECT_EQ(labels(cast["pictures"], "label"), (std::vector<std::string>{"A", "C", "集合絵"}));
  EXPECT_EQ(labels(cast["failed"]), std::vector<std::string>{"B"});
  const Json& aoi = page["entries"][4];
  EXPECT_EQ(aoi["kind_ja"], "女性");
  EXPECT_EQ(aoi["memo"], "明るい");
  EXPECT_EQ(aoi["created"], "2026-12-01T10:00:00");
  // slots.json's failed numbers 2 and 3 become the labels 候補2 and 候補3; with no stop, nothing is
  // halted.
  EXPECT_EQ(labels(aoi["failed"]), (std::vector<std::string>{"候補2", "候補3"}));
  EXPECT_TRUE(aoi["halted"].empty());
  // A favourite picture marks the entry as favourite as well.
  EXPECT_TRUE(aoi["favourite"]);
  EXPECT_TRUE(aoi["pictures"][0]["favourite"]);
  EXPECT_FALSE(aoi["stopped"]);
  const Json& old = page["entries"][5];
  EXPECT_EQ(old["kind"], "male");
  EXPECT_EQ(old["created"], "2025-11-05T09:08:07");
  EXPECT_EQ(old["engine"], "");
  EXPECT_EQ(labels(old["pictures"], "file"), std::vector<std::string>{"picture.png"});
  // Six entries fit the default limit of 40, so there is no next page.
  EXPECT_TRUE(page["next"].is_null());
}

// A stopped job's missing pictures are not failures, but one that failed
// before the stop still is; a cast written before casts kept slots.json has
// no such record of its members, and one cut short lists them as unfinished.
TEST_F(HistoryTest, PicturesAStopCostAreToldFromFailures) {
  single("261201-100000_止めた", "female", "止めた", "", 1);
  // Three slots with slot 2 failed, then a stop: 候補2 stays failed, and 候補3, never made, is halted.
  spit(folder("261201-100000_止めた") / "slots.json", R"({"count": 3, "failed": [2]})");
  spit(folder("261201-100000_止めた") / "stopped.json", "{}");
  // A stopped cast without slots.json: its member with no picture is halted rather than failed.
  spit(folder("261202-100000_止めた配役") / "cast.json",
       Json{{"members", {{{"name", "A"}}, {{"name", "B"}}}}, {"created", "2026-12-02T10:00:00"}}.dump());
  spit(folder("261202-100000_止めた配役") / "01_A.png", "png");
  spit(folder("261202-100000_止めた配役") / "stopped.json", "{}");
  spit(folder("261203-100000_配役") / "cast.json",
       Json{{"members", {{{"name", "A"}}, {{"name", "B"}}, {{"name", "C"}}}}, {"created", "2026-12-03T10:00:00"}}.dump());
  // With slots.json, a stopped cast keeps slot 2 (member B, counting from 1) as failed. A and C
  // have no picture either, so they are halted.
  spit(folder("261203-100000_配役") / "slots.json", R"({"count": 3, "failed": [2]})");
  spit(folder("261203-100000_配役") / "stopped.json", "{}");
  spit(folder("261204-100000_途中の配役") / "cast.json",
       Json{{"members", {{{"name", "A"}}, {{"name", "B"}}}}, {"created", "2026-12-04T10:00:00"}}.dump());
  // Two slots with nothing failed and no picture made: the expected labels show both members
  // counted as unfinished, not failed.
  record_slots(folder("261204-100000_途中の配役"), 2, {}, false);

  const Json single_job = summarise_folder(folder("261201-100000_止めた"));
  EXPECT_EQ(labels(single_job["failed"]), std::vector<std::string>{"候補2"});
  EXPECT_EQ(labels(single_job["halted"]), std::vector<std::string>{"候補3"});
  const Json cast = summarise_folder(folder("261202-100000_止めた配役"));
  EXPECT_TRUE(cast["failed"].empty());
  EXPECT_EQ(labels(cast["halted"]), std::vector<std::string>{"B"});
  const Json counted = summarise_folder(folder("261203-100000_配役"));
  EXPECT_EQ(labels(counted["failed"]), std::vector<std::string>{"B"});
  EXPECT_EQ(labels(counted["halted"]), (std::vector<std::string>{"A", "C"}));
  const Json cut = summarise_folder(folder("261204-100000_途中の配役"));
  EXPECT_EQ(labels(cut["unfinished"]), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(cut["failed"].empty());
}

TEST_F(HistoryTest, PagesAndFilters) {
  single("261201-100000_a", "female", "Aoi", "", 1);
  single("261202-100000_b", "male", "ケン", "sea breeze", 1);
  single("261203-100000_c", "mascot", "くま", "", 1);
  single("261204-100000_d", "female", "Mio", "", 1);
  set_favourite(folder("261201-100000_a"), "候補1.png", true);

  // A limit of 3 from offset 0 gives the three newest. "next" is 3, the offset the following page
  // starts from, and "folders" counts all four in the list.
  const Json first = history_page(dir_.path(), query(0, 3));
  EXPECT_EQ(names_of(first), (std::vector<std::string>{"261204-100000_d", "261203-100000_c", "261202-100000_b"}));
  ASSERT_EQ(first["next"], 3);
  EXPECT_EQ(first["folders"], 4);
  // From offset 3 only one folder is left, so "next" is null.
  const Json second = history_page(dir_.path(), query(3, 3));
  EXPECT_EQ(names_of(second), std::vector<std::string>{"261201-100000_a"});
  EXPECT_TRUE(second["next"].is_null());

  struct Case {
    HistoryQuery query;
    std::vector<std::string> folders;
  } cases[] = {
      {query(0, 40, "aoi"), {"261201-100000_a"}},  // letter case aside
      {query(0, 40, "BREEZE"), {"261202-100000_b"}},  // the memo
      {query(0, 40, "ｹﾝ"), {"261202-100000_b"}},     // half-width katakana
      {query(0, 40, "クマ"), {"261203-100000_c"}},    // katakana for hiragana
      {query(0, 40, "ＡＯＩ"), {"261201-100000_a"}},  // full-width letters
      {query(0, 40, "", "female"), {"261204-100000_d", "261201-100000_a"}},
      {query(0, 40, "", "", true), {"261201-100000_a"}},
      {query(0, 40, "mio", "male"), {}},
  };
  // The query text is printed beside a failure, to tell which case broke.
  for (const Case& c : cases) EXPECT_EQ(names_of(history_page(dir_.path(), c.query)), c.folders) << c.query.text;
  // An output folder that does not exist gives an empty entries array, not an error.
  EXPECT_EQ(history_page(dir_.path() / "missing", HistoryQuery{})["entries"], Json::array());
}

// Each member of a cast is a character of its own: a result made from
// にこ belongs to にこ's family, not to the cast's; the candidates of one
// character's folder are one family. Records are read as they are stored.
TEST_F(HistoryTest, FamiliesFollowTheCastMember) {
  const std::string cast = "261201-100000_にこ・さくら";
  // Member names begin with emoji, so labels and file names hold characters outside the Basic
  // Multilingual Plane.
  spit(folder(cast) / "cast.json",
       Json{{"members", {{{"name", "😀にこ"}}, {{"name", "🌸さくら"}}}}, {"prompts", {"a", "b"}}}.dump());
  for (const char* f : {"01_😀にこ.png", "02_🌸さくら.png"}) spit(folder(cast) / fs::u8path(f), "png");
  single("261202-100000_あおい", "female", "あおい", "", 2);
  // Writes a touch-up result whose "from" and "root" both name the given picture, making it a
  // direct child that starts its family there.
  const auto derived = [&](const std::string& name, const std::string& root_folder, const std::string& root_file) {
    spit(folder(name) / "recipe.json",
         Json{{"selection", {{"gender", "female"}}}, {"task", "touchup"}, {"text", "t"},
              {"from", {{"folder", root_folder}, {"file", root_file}}},
              {"root", {{"folder", root_folder}, {"file", root_file}}}}.dump());
    spit(folder(name) / "候補1.png", "png");
  };
  derived("261203-100000_にこ_手直し", cast, "01_😀にこ.png");
  derived("261204-100000_にこ_手直し", cast, "01_😀にこ.png");
  derived("261205-100000_さくら_手直し", cast, "02_🌸さくら.png");
  derived("261206-100000_あおい_手直し", "261202-100000_あおい", "候補1.png");
  derived("261207-100000_あおい_手直し", "261202-100000_あおい", "候補2.png");

  const Json page = history_page(dir_.path(), HistoryQuery{});
  std::map<std::string, Json> by_folder;
  for (const Json& e : page["entries"]) by_folder[e["folder"]] = e;
  // The cast itself counts nothing; each picture counts the results rooted at it: にこ two, さくら one.
  EXPECT_EQ(by_folder[cast]["derived"], 0) << "the cast is no character";
  EXPECT_EQ(by_folder[cast]["pictures"][0]["derived"], 2);
  EXPECT_EQ(by_folder[cast]["pictures"][1]["derived"], 1);
  // A single-character folder counts results rooted at any of its candidates, so roots at 候補1 and
  // 候補2 make 2.
  EXPECT_EQ(by_folder["261202-100000_あおい"]["derived"], 2) << "both candidates are one character";
  // family_member names the cast picture only when the root lies in a cast; a single-character
  // root leaves it "".
  EXPECT_EQ(by_folder["261203-100000_にこ_手直し"]["family_member"], "01_😀にこ.png");
  EXPECT_EQ(by_folder["261206-100000_あおい_手直し"]["family_member"], "");

  struct Case {
    std::string family, member;
    std::vector<std::string> folders;
  } cases[] = {
      {cast, "01_😀にこ.png", {"261204-100000_にこ_手直し", "261203-100000_にこ_手直し", cast}},
      {cast, "02_🌸さくら.png", {"261205-100000_さくら_手直し", cast}},
      {cast, "", {"261205-100000_さくら_手直し", "261204-100000_にこ_手直し", "261203-100000_にこ_手直し", cast}},
      {"261202-100000_あおい", "", {"261207-100000_あおい_手直し", "261206-100000_あおい_手直し", "261202-100000_あおい"}},
  };
  for (const Case& c : cases) {
    HistoryQuery q;
    q.family = c.family;
    q.member = c.member;
    EXPECT_EQ(names_of(history_page(dir_.path(), q)), c.folders) << c.member;
  }
}

TEST_F(HistoryTest, AChangedFolderIsReadAgain) {
  // MinGW's C++ library cannot set a folder's time of change.
  if (testing::on_windows()) GTEST_SKIP() << "a folder's time cannot be set here";
  single("261201-100000_a", "female", "前", "", 1);
  // Both the result folder and the output folder are set an hour back, so their times lie well
  // outside the clock's step and what is read now can be kept.
  age(folder("261201-100000_a"));
  age(dir_.path());
  // The folder's time, to be put back after the in-place rewrite below.
  const auto aged = fs::last_write_time(folder("261201-100000_a"));
  EXPECT_EQ(history_page(dir_.path(), HistoryQuery{})["entries"][0]["name"], "前");

  // Rewritten in place with the folder's time of change kept: the summary
  // kept from before still answers.
  single("261201-100000_a", "female", "後", "", 1);
  // Putting back the old time hides the rewrite, so the kept summary still gives 前.
  fs::last_write_time(folder("261201-100000_a"), aged);
  EXPECT_EQ(history_page(dir_.path(), HistoryQuery{})["entries"][0]["name"], "前");

  // A new picture changes the folder, a new folder the output folder.
  spit(folder("261201-100000_a") / fs::u8path("候補2.png"), "png");
  single("261202-100000_b", "male", "新", "", 1);
  const Json page = history_page(dir_.path(), HistoryQuery{});
  EXPECT_EQ(names_of(page), (std::vector<std::string>{"261202-100000_b", "261201-100000_a"}));
  EXPECT_EQ(page["entries"][1]["name"], "後");
  EXPECT_EQ(page["entries"][1]["pictures"].size(), 2u);

  // A folder read within the clock's step of its last change is not
  // trusted: a change in place that kept its time shows once the moment in
  // which one read serves every request has passed.
  const auto fresh = fs::last_write_time(folder("261202-100000_b"));
  single("261202-100000_b", "male", "新2", "", 1);
  fs::last_write_time(folder("261202-100000_b"), fresh);
  // Waiting past a second lets that moment pass; the next page reads b again and finds 新2 although
  // its time was put back.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(history_page(dir_.path(), HistoryQuery{})["entries"][0]["name"], "新2");
}

// Folders copied in from anywhere: record files that are no regular file or
// far too large are not read, and the entry says why; names are shown whole.
TEST_F(HistoryTest, WhatCannotBeReadIsSaidAndNamesStayWhole) {
  single("261201-100000_大きい", "female", "大", "", 1);
  // 200 MiB, far above the 1024KB limit named in the problem text; the entry says so without
  // reading the file.
  fs::resize_file(folder("261201-100000_大きい") / "recipe.json", 200u << 20);  // sparse: no time to write
  single("261202-100000_途中", "female", "途中", "", 1);
  // Three slots, none failed and only 候補1 present: 候補2 and 候補3 are unfinished, and there is no
  // problem to report.
  record_slots(folder("261202-100000_途中"), 3, {}, false);
  // A name with no underscore after its digits and a recipe with an empty name: the entry's name
  // is what follows the digits.
  single("991231-000004あいう", "male", "", "", 0);
  // A thousand members, beyond the two to seven a cast may have.
  Json thousand = Json::array();
  for (int i = 1; i <= 1000; ++i) thousand.push_back({{"name", "m" + std::to_string(i)}});
  spit(folder("261204-100000_千人") / "cast.json", Json{{"members", thousand}}.dump());
  spit(folder("261204-100000_千人") / "slots.json", R"({"count": 1000, "failed": [1000]})");
  spit(folder("261204-100000_千人") / "01_m1.png", "png");
  if (testing::symlinks_available()) {
    single("261203-100000_リンク", "female", "リンク", "", 1);
    spit(dir_.path() / "elsewhere.json", R"({"count": 1, "failed": []})");
    // slots.json as a link to a file elsewhere is not a regular file: the problem is stated, but
    // the kind stays female because the recipe itself is sound.
    fs::create_symlink(dir_.path() / "elsewhere.json", folder("261203-100000_リンク") / "slots.json");
  }
  const Json page = history_page(dir_.path(), HistoryQuery{});
  std::map<std::string, Json> by_folder;
  for (const Json& e : page["entries"]) by_folder[e["folder"]] = e;

  const Json& large = by_folder.at("261201-100000_大きい");
  EXPECT_EQ(large["kind"], "damaged");
  EXPECT_EQ(large["problem"], "recipe.json が大きすぎるため読めません（1024KBまで）");
  // The whole page stays small despite the huge recipe and the thousand names.
  EXPECT_LT(page.dump().size(), 10000u);

  const Json& unfinished = by_folder.at("261202-100000_途中");
  EXPECT_EQ(labels(unfinished["unfinished"]), (std::vector<std::string>{"候補2", "候補3"}));
  EXPECT_TRUE(unfinished["failed"].empty());
  EXPECT_FALSE(unfinished.contains("problem"));

  // A cast of more members than a cast can have: its pictures, and why it
  // is damaged, never a thousand names.
  const Json& crowd = by_folder.at("261204-100000_千人");
  EXPECT_EQ(crowd["kind"], "damaged");
  EXPECT_EQ(crowd["problem"], "cast.json の配役が 1000 人のため読めません（キャストは2〜7人）");
  EXPECT_EQ(labels(crowd["pictures"], "file"), std::vector<std::string>{"01_m1.png"});
  EXPECT_TRUE(crowd["failed"].empty());
  // The name comes from the folder name, not from the member list.
  EXPECT_EQ(crowd["name"], "千人");

  EXPECT_EQ(by_folder.at("991231-000004あいう")["name"], "あいう");
  if (testing::symlinks_available()) {
    EXPECT_EQ(by_folder.at("261203-100000_リンク")["problem"], "slots.json は普通のファイルではないため読めません");
    EXPECT_EQ(by_folder.at("261203-100000_リンク")["kind"], "female");
  }
}

TEST_F(HistoryTest, AFolderNameThatIsNotUtf8IsListedAsUnreadable) {
  if (testing::on_windows()) GTEST_SKIP() << "Windows names are UTF-16: every one has a UTF-8 form";
  // A folder name ending in bytes that do not form UTF-8, with a readable recipe and a picture
  // inside.
  const fs::path odd = dir_.path() / std::string("261201-100000_\xff\xfe\xe3\x81");
  fs::create_directory(odd);
  spit(odd / "recipe.json", R"({"selection": {"name": "x"}})");
  spit(odd / "候補1.png", "png");
  const Json entry = history_page(dir_.path(), HistoryQuery{})["entries"].at(0);
  EXPECT_EQ(entry["kind"], "damaged");
  EXPECT_EQ(entry["name"].get<std::string>().find_first_not_of('?'), std::string::npos);  // every odd byte shown
  // The folder name cannot be given in UTF-8, so "folder" is empty and no pictures are listed.
  EXPECT_EQ(entry["folder"], "");
  EXPECT_TRUE(entry["pictures"].empty());
  EXPECT_NE(entry["problem"].get<std::string>().find("UTF-8"), std::string::npos);
  EXPECT_EQ(entry.dump().find("\xef\xbf\xbd"), std::string::npos);  // no U+FFFD anywhere
}

// A favourites.json that does not parse reads as empty and is written anew by the next mark.
// Marking twice adds no duplicate, marks keep the order they were made in, and unmarking removes
// only that file.
TEST(Favourites, MarksSurviveADamagedFile) {
  mirune::testing::TempDir dir;
  spit(dir.path() / "favourites.json", "{oops");
  EXPECT_TRUE(read_favourites(dir.path()).empty());
  set_favourite(dir.path(), "候補2.png", true);
  set_favourite(dir.path(), "候補1.png", true);
  set_favourite(dir.path(), "候補1.png", true);
  EXPECT_EQ(read_favourites(dir.path()), (std::vector<std::string>{"候補2.png", "候補1.png"}));
  set_favourite(dir.path(), "候補2.png", false);
  EXPECT_EQ(read_favourites(dir.path()), std::vector<std::string>{"候補1.png"});
}

}  // namespace
}  // namespace mirune
