/*
 * Checks the record helpers against exact expected text and against a real temporary file system:
 * YAML layout, cleaning of folder names, name fitting under set and real limits, time stamps in a
 * set time zone, unique folder numbers, rewriting of missing files, line ends, the record_fits
 * bound and the filtering of slot failures.
 */
#include "results/records.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/text.h"
#include "platform/env.h"
#include "platform/local_time.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;

TEST(DbYaml, WritesTheEntryLayout) {
  // The empty desc_en is written as '' so that a YAML reader gets an empty text back, not null.
  const Json aoi = Json::parse(R"({"あおい": {"attr_ja": "明るい、青い目", "desc_en": "", "file_name": "あおい.png"}})");
  EXPECT_EQ(db_yaml(aoi),
            "あおい:\n"
            "  attr_ja: 明るい、青い目\n"
            "  desc_en: ''\n"
            "  file_name: あおい.png\n");
}

TEST(ResultFolderName, TrimsCleansAndDefaults) {
  // The ideographic spaces at both ends are trimmed and the one inside becomes an underscore like
  // any blank, so the second case gives "a_b".
  const std::pair<Json, std::string> cases[] = {
      {"  a/b c  ", "a_b_c"},
      {"\xE3\x80\x80 a\xE3\x80\x80" "b \xE3\x80\x80", "a_b"},  // ideographic spaces
      {"x:*?\"<>|y", "x_y"},
      {"   ", "新キャラ"},
      {"\xE3\x80\x80", "新キャラ"},
      {nullptr, "新キャラ"},
      {"みどり", "みどり"},
      // Dots never end a folder name: Windows would drop them from the folder it makes.
      {"Mr.", "Mr"},
      {"A.I.", "A.I"},
      {"Jr. ", "Jr"},
      {"...", "新キャラ"},
      {"あお.い", "あお.い"},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(result_folder_name(name), want) << name.dump();
  }
  // A number is neither null nor text, so it throws instead of counting as empty.
  EXPECT_THROW(result_folder_name(5), std::runtime_error);
}

void set_time_zone(const char* tz) {
  // reread_time_zone follows set_env so that local_time uses the new TZ.
  set_env("TZ", tz);
  reread_time_zone();
}

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(FitName, CutsLongNamesToWhatEveryPlatformTakes) {
  // kAnywhere sets only the 255-byte name limit and no limit in UTF-16 units; kWindows adds 259
  // units for a path and 247 for a folder's own path.
  constexpr PathLimits kAnywhere{255, SIZE_MAX, SIZE_MAX};
  constexpr PathLimits kWindows{255, 259, 247};
  const std::string stamp = "260101-000000_";
  const fs::path out = "/out";
  // Folders whose own paths are 150, 200 and 250 characters long.
  const fs::path long_out = "/" + std::string(149, 'o');
  const fs::path cast = "/" + std::string(199, 'c');
  const fs::path too_deep = "/" + std::string(249, 'x');
  // A kanji is 3 UTF-8 bytes and 1 UTF-16 unit, while 🌸 is 4 bytes and 2 units, so the two run
  // into different limits.
  const std::string kanji300 = repeated("漢", 300), emoji80 = repeated("🌸", 80);
  struct Case {
    const char* what;
    std::string name;
    // A place given without a fourth value has below 0, the case of a file, so only the temporary
    // twin's extra is kept free.
    NamePlace place;
    // When no room is left, as in the 250-unit folder where 259 - 285 - 55 is below zero,
    // room_left falls back to kFewestNameUnits and 8 kanji are kept.
    PathLimits limits;
    std::string kept;
  };
  // The kanji case stops at the 60-character cap, since 60 kanji take only 180 bytes; the emoji
  // cases stop at the byte budget instead: 221 bytes hold 55 four-byte emoji.
  const Case cases[] = {
      {"a short name as it is", "花子", {out, stamp, "", RESULT_FOLDER_BELOW}, kWindows, "花子"},
      {"kanji: the character budget", kanji300, {out, stamp, "", RESULT_FOLDER_BELOW}, kAnywhere, repeated("漢", 60)},
      // 255 - 14 - 5 ("_1000") - 15 (".1000.trashinfo") = 221 bytes
      {"emoji: the bytes of a folder name", emoji80, {out, stamp, "", RESULT_FOLDER_BELOW}, kAnywhere,
       repeated("🌸", 55)},
      // 255 - 14 - 10 - 20 = 211 bytes
      {"emoji: the derived word counts", emoji80, {out, stamp, "_三面図", RESULT_FOLDER_BELOW}, kAnywhere,
       repeated("🌸", 52)},
      // 255 - 3 - 4 - 37 (the temporary twin) = 211 bytes
      {"emoji: a member's picture", emoji80, {out, "01_", ".png"}, kAnywhere, repeated("🌸", 52)},
      // 259 - (150 + 1 + 14 + 20) - 55 = 19 units
      {"Windows: a long output folder", kanji300, {long_out, stamp, "", RESULT_FOLDER_BELOW}, kWindows,
       repeated("漢", 19)},
      {"Windows: an emoji is two units", emoji80, {long_out, stamp, "", RESULT_FOLDER_BELOW}, kWindows,
       repeated("🌸", 9)},
      // 259 - (200 + 1 + 3 + 4 + 37) = 14 units
      {"Windows: a member's picture in a deep cast folder", kanji300, {cast, "01_", ".png"}, kWindows,
       repeated("漢", 14)},
      {"Windows: no room left keeps a few characters", kanji300, {too_deep, stamp, "", RESULT_FOLDER_BELOW},
       kWindows, repeated("漢", 8)},
      {"a cut name loses its dots at the end", "abc" + std::string(100, '.'), {out, stamp, "", RESULT_FOLDER_BELOW},
       kAnywhere, "abc"},
      {"a whole name keeps its dots", "abc...", {out, stamp, "", RESULT_FOLDER_BELOW}, kAnywhere, "abc..."},
  };
  for (const Case& c : cases) EXPECT_EQ(fit_name(c.name, c.place, c.limits), c.kept) << c.what;
}

// This file system's own word: the fitted names, with the number a second
// folder gets, the trash's names for it and the temporary twin of every
// file written, are taken.
TEST(FitName, TheFittedNamesAreMadeOnThisFileSystem) {
  testing::TempDir tmp;
  // Three names, each far past every limit, of 3-byte, of 4-byte, and of mixed 1- and 2-byte code
  // points.
  for (const std::string& name : {repeated("漢", 300), repeated("🌸", 300), repeated("e\u0301", 300)}) {
    const std::string stamp = "260101-000000_";
    // Uses the default PATH_LIMITS, so how much is kept depends on the platform that runs the
    // test.
    const std::string folder_name = stamp + fit_name(name, {tmp.path(), stamp, "_三面図", RESULT_FOLDER_BELOW});
    // A first folder takes the plain name, so the second must carry "_2" and still be made.
    create_unique_folder(tmp.path(), folder_name + "_三面図");
    const fs::path folder = create_unique_folder(tmp.path(), folder_name + "_三面図");
    EXPECT_EQ(path_utf8(folder.filename()), folder_name + "_三面図_2");
    // The trash's info file for the folder, under the trash's own number.
    const fs::path info = tmp.path() / utf8_path(path_utf8(folder.filename()) + ".1000.trashinfo");
    std::ofstream(info) << "[Trash Info]\n";
    EXPECT_TRUE(fs::is_regular_file(info));
    // write_text_file goes through a temporary twin, whose longer name has to be made inside the
    // folder too.
    write_text_file(folder / "character_db.yaml", "a: b\n");
    // The member's name is fitted to the folder just made, as a file with nothing below it.
    const std::string member = "01_" + fit_name(name, {folder, "01_", ".png"}) + ".png";
    write_binary_file(folder / utf8_path(member), "png");
    EXPECT_EQ(read_file(folder / utf8_path(member)), "png");
  }
}

TEST(TimeStamps, UseLocalTimeAndDropZeroMicroseconds) {
  // JST-9 is a POSIX TZ string for nine hours ahead of UTC without daylight time, so the expected
  // local times are fixed.
  set_time_zone("JST-9");
  const WallClock::time_point t = WallClock::from_time_t(1781600000);  // 2026-06-16 08:53:20 UTC
  EXPECT_EQ(folder_stamp(t), "260616-175320");
  EXPECT_EQ(iso_created(t), "2026-06-16T17:53:20");
  EXPECT_EQ(iso_created(t + std::chrono::microseconds(120)), "2026-06-16T17:53:20.000120");
  EXPECT_EQ(iso_created(t + std::chrono::microseconds(999999)), "2026-06-16T17:53:20.999999");
  EXPECT_DOUBLE_EQ(epoch_seconds(t + std::chrono::milliseconds(250)), 1781600000.25);
  set_time_zone("UTC0");
}

TEST(UniqueFolder, SecondJobWithTheSameNameGetsItsOwnFolder) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "deep" / "out";
  const fs::path first = create_unique_folder(root, "260101-000000_あ");
  const fs::path second = create_unique_folder(root, "260101-000000_あ");
  const fs::path third = create_unique_folder(root, "260101-000000_あ");
  EXPECT_EQ(path_utf8(first.filename()), "260101-000000_あ");
  EXPECT_EQ(path_utf8(second.filename()), "260101-000000_あ_2");
  EXPECT_EQ(path_utf8(third.filename()), "260101-000000_あ_3");
  EXPECT_TRUE(fs::is_directory(second));
  EXPECT_EQ(files_url(second, "候補1.png"), "/files/260101-000000_あ_2/候補1.png");
}

TEST(UniqueFolder, AFileOrLinkOfThatNameIsPassedOverLikeAFolder) {
  if (!testing::symlinks_available()) GTEST_SKIP() << "no symbolic links can be made here";
  testing::TempDir tmp;
  write_text_file(tmp.path() / "260101-000000_い", "a file, not a folder");
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "260101-000000_い_2");
  const fs::path made = create_unique_folder(tmp.path(), "260101-000000_い");
  EXPECT_EQ(path_utf8(made.filename()), "260101-000000_い_3");
  EXPECT_TRUE(fs::is_directory(made));
  EXPECT_FALSE(fs::exists(tmp.path() / "nowhere"));
}

TEST(SavedFiles, OnlyTheMissingAreWrittenAgainAndAGoneFolderIsNotMade) {
  testing::TempDir tmp;
  const fs::path folder = tmp.path() / "job";
  const std::vector<SavedFile> files = {{"recipe.json", "{}"}, {"character_db.yaml", "a: b\n"}};
  fs::create_directories(folder);
  write_text_file(folder / "recipe.json", "changed by hand");
  rewrite_missing_files(folder, files);
  EXPECT_EQ(read_file(folder / "recipe.json"), "changed by hand");
  // The expected file is written through write_text_file too, so the comparison holds with either
  // platform's line ends.
  write_text_file(tmp.path() / "expected.yaml", "a: b\n");
  EXPECT_EQ(read_file(folder / "character_db.yaml"), read_file(tmp.path() / "expected.yaml"));
  fs::remove_all(folder);
  EXPECT_THROW(rewrite_missing_files(folder, files), std::runtime_error);
  EXPECT_FALSE(fs::exists(folder));
}

TEST(UniqueFolder, FailsReadablyWhenTheRootIsAFile) {
  testing::TempDir tmp;
  write_text_file(tmp.path() / "file", "x");
  try {
    // The root is a regular file, so no folder can be made below it and the loop throws at the
    // first name.
    create_unique_folder(tmp.path() / "file", "a");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("保存先（" + (tmp.path() / "file").string() + "）に結果のフォルダを作れません", 0), 0u)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("上の「保存先」で"), std::string::npos) << e.what();
  }
}

TEST(TextFiles, WriteTheTextWithThePlatformLineEnds) {
  testing::TempDir tmp;
  write_text_file(tmp.path() / "t.yaml", "a:\n  b: c\n");
  EXPECT_EQ(read_file(tmp.path() / "t.yaml"), IS_WIN ? "a:\r\n  b: c\r\n" : "a:\n  b: c\n");
  EXPECT_THROW(write_text_file(tmp.path() / "missing" / "t.yaml", "x"), std::runtime_error);
}

// The largest record record_fits takes is read back whole once written with
// the platform's line ends (a byte more a line on Windows), and so is the
// copy a picture carries; a few lines more and the reader refuses it: the
// bound is no narrower than it must be.
TEST(RecordFits, TheLargestRecordItTakesIsReadBack) {
  testing::TempDir tmp;
  // Each line is a 40-character text, so with its quotes, comma, indent and line end a line takes
  // a little over 40 bytes.
  const auto recipe_of = [](std::size_t lines) {
    return recipe_json(Json{{"lines", std::vector<std::string>(lines, std::string(40, 'x'))}});
  };
  // Each line takes more than 40 bytes: too_many lines never fit.
  std::size_t fits = 0, too_many = MAX_RECIPE_BYTES / 40;
  // Binary search for the largest line count that record_fits takes: `fits` stays on a count it
  // takes and `too_many` on one it refuses.
  while (too_many - fits > 1) {
    const std::size_t middle = (fits + too_many) / 2;
    (record_fits(recipe_of(middle)) ? fits : too_many) = middle;
  }
  ASSERT_GT(fits, 10000u);
  const Json largest = Json::parse(recipe_of(fits));
  write_text_file(tmp.path() / "recipe.json", recipe_of(fits));
  EXPECT_EQ(read_record_file(tmp.path(), "recipe.json", MAX_RECIPE_BYTES).state, RecordFile::State::kRead);
  Json carried = largest;
  carried["candidate"] = 4;
  EXPECT_LE(dump_pretty(carried).size(), MAX_RECIPE_BYTES);
  // Forty more lines add far more than the 256-byte margin for carried fields, so the file passes
  // MAX_RECIPE_BYTES and the reader refuses it.
  write_text_file(tmp.path() / "recipe.json", recipe_of(fits + 40));
  EXPECT_EQ(read_record_file(tmp.path(), "recipe.json", MAX_RECIPE_BYTES).state, RecordFile::State::kUnreadable);
}

TEST(SlotFailures, OnlyThoseOfPicturesStillMissingAreKeptAndReadBack) {
  testing::TempDir tmp;
  const std::string long_message(SLOT_MESSAGE_CHARS + 10, 'x');
  // Slots 3 and 1 failed: slot 2's failure is dropped since that slot is not listed as failed, and
  // slot 3's long message is cut on writing.
  record_slots(tmp.path(), 3, {3, 1}, true,
               {{"1", {"usage_limit", "ERROR: limit"}}, {"2", {"service_busy", "drawn since"}}, {"3", {"other", long_message}}});
  const RecordFile file = read_record_file(tmp.path(), SLOTS_FILE, MAX_MARKS_BYTES);
  const SlotFailures read = slot_failures(outside_object(file.text));
  EXPECT_EQ(read, (SlotFailures{{"1", {"usage_limit", "ERROR: limit"}}, {"3", {"other", long_message.substr(0, SLOT_MESSAGE_CHARS)}}}));

  CastSlots cast;
  cast.count = 2;
  // Member 1 is not among the failed, so its failure is dropped, while member 2 and the failed
  // group keep theirs.
  cast.failed = {2};
  cast.group = "failed";
  cast.failures = {{"1", {"timeout", "made since"}}, {"2", {"refused", "no"}}, {"group", {"too_few_pictures", "none"}}};
  record_cast_slots(tmp.path(), cast);
  const Json written = outside_object(read_record_file(tmp.path(), SLOTS_FILE, MAX_MARKS_BYTES).text);
  EXPECT_EQ(written["failures"], Json::parse(R"({"2": {"cause": "refused", "message": "no"},
                                                   "group": {"cause": "too_few_pictures", "message": "none"}})"));
  // Once the group is made and no member failed, no failure is left and the "failures" key is not
  // written at all.
  cast.group = "made";
  cast.failed = {};
  record_cast_slots(tmp.path(), cast);
  EXPECT_FALSE(outside_object(read_record_file(tmp.path(), SLOTS_FILE, MAX_MARKS_BYTES).text).contains("failures"));

  // What a copied-in folder holds in another shape is left out, not trusted.
  EXPECT_EQ(slot_failures(Json::parse(R"({"failures": {"1": "busy", "2": {"cause": 5, "message": ""},
                                                       "3": {"cause": "timeout", "message": "late"}}})")),
            (SlotFailures{{"3", {"timeout", "late"}}}));
  // A failures array in place of an object gives an empty map.
  EXPECT_TRUE(slot_failures(Json::parse(R"({"failures": []})")).empty());
}

}  // namespace
}  // namespace mirune
