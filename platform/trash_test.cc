/*
 * Tests the trash layer against a throwaway home folder. TrashTest points HOME at a fresh
 * temporary folder and unsets XDG_DATA_HOME before each test, then restores both, so each test
 * starts with no home trash under .local/share/Trash. The helper result makes an output folder
 * holding one small picture, and info_path both checks a .trashinfo's layout and extracts its Path
 * line. Tests that read files/ and info/ are skipped on macOS, one test covers macOS naming, and
 * the link, missing-item and removal tests run everywhere.
 */
#include "platform/trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <regex>

#include "common/files.h"
#include "platform/env.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;
using mirune::testing::slurp;
using mirune::testing::spit;
using mirune::testing::TempDir;

// HOME set to a fresh folder for one test (and XDG_DATA_HOME as given),
// the old values put back afterwards.
class TrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
      // Only variables that were set are saved, so TearDown can tell a value to restore from one
      // to unset.
      if (const char* value = std::getenv(name)) saved_[name] = value;
    }
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
      if (saved_.count(name)) ::setenv(name, saved_[name].c_str(), 1);
      else ::unsetenv(name);
    }
  }

  // A result folder below the temporary HOME, with one picture.
  fs::path result(const std::string& parent, const std::string& name, const std::string& bytes = "PNG") {
    // u8path reads the Japanese names as UTF-8, whatever the locale.
    const fs::path folder = home_.path() / parent / fs::u8path(name);
    spit(folder / fs::u8path("候補1.png"), bytes);
    return folder;
  }

  // The default home trash, which holds only while XDG_DATA_HOME is unset.
  fs::path trash() const { return home_.path() / ".local" / "share" / "Trash"; }

  TempDir home_;
  std::map<std::string, std::string> saved_;
};

// The Path line of a .trashinfo, and whether the rest is as the standard has it.
std::string info_path(const std::string& info) {
  std::smatch m;
  static const std::regex form(
      "\\[Trash Info\\]\nPath=([^\n]*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
  // On a mismatch the whole text comes back inside a marker, so a failing EXPECT_EQ shows what the
  // file held.
  return std::regex_match(info, m, form) ? m[1].str() : "(not a trash info: " + info + ")";
}

TEST_F(TrashTest, AFolderLandsInTheHomeTrashWithInfoSayingWhereItCameFrom) {
  if (IS_MAC) GTEST_SKIP() << "macOS keeps no .trashinfo";
  const fs::path folder = result("作ったキャラ", "250101-000000_ミク 100%");
  // has_trash only checks whether a trash could be made, so the trash must not exist yet
  // afterwards.
  ASSERT_TRUE(has_trash(folder));
  EXPECT_FALSE(fs::exists(home_.path() / ".local")) << "asking made the trash";
  move_to_trash(folder);

  EXPECT_FALSE(fs::exists(folder));
  const std::string name = "250101-000000_ミク 100%";
  EXPECT_EQ(slurp(trash() / "files" / fs::u8path(name) / fs::u8path("候補1.png")), "PNG");
  // The Path is absolute because the home trash has no drive top; every byte outside letters,
  // digits, "-_.~" and "/" is percent-encoded, including the name's space and "%".
  const std::string escaped = home_.path().string() + "/%E4%BD%9C%E3%81%A3%E3%81%9F%E3%82%AD%E3%83%A3%E3%83%A9/"
                              "250101-000000_%E3%83%9F%E3%82%AF%20100%25";
  EXPECT_EQ(info_path(slurp(trash() / "info" / fs::u8path(name + ".trashinfo"))), escaped);
  // The trash folder is made with mode 0700: owner access only.
  EXPECT_EQ(fs::status(trash()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(TrashTest, NamesTakenInTheTrashAreNeverReplaced) {
  if (IS_MAC) GTEST_SKIP() << "macOS keeps no .trashinfo";
  // Taken already: ".2" by an info file alone, ".3" by an item whose info is gone.
  spit(trash() / "info" / "a.2.trashinfo", "someone else's");
  fs::create_directories(trash() / "files" / "a.3");

  const std::vector<std::string> from = {"one", "two", "three"};
  // Three folders named a under different parents; each parent's name is also its picture's bytes,
  // so the landed items can be told apart.
  for (const std::string& parent : from) move_to_trash(result(parent, "a", parent));

  // The first move keeps the plain name; the others skip the taken a.2 and a.3 and land at a.4 and
  // a.5.
  const std::vector<std::pair<std::string, std::string>> landed = {{"a", "one"}, {"a.4", "two"}, {"a.5", "three"}};
  for (const auto& [name, parent] : landed) {
    EXPECT_EQ(slurp(trash() / "files" / name / fs::u8path("候補1.png")), parent) << name;
    EXPECT_EQ(info_path(slurp(trash() / "info" / (name + ".trashinfo"))), home_.path().string() + "/" + parent + "/a")
        << name;
  }
  // Neither the foreign info file nor the leftover item is touched.
  EXPECT_EQ(slurp(trash() / "info" / "a.2.trashinfo"), "someone else's");
  EXPECT_TRUE(fs::is_empty(trash() / "files" / "a.3"));
}

TEST_F(TrashTest, AnUnusableHomeTrashIsNoTrashAtAll) {
  if (IS_MAC) GTEST_SKIP() << "macOS keeps no files/ folder";
  // A plain file where files/ should be makes the home trash unusable, and no other trash is tried
  // on that drive.
  spit(trash() / "files", "not a folder");
  const fs::path folder = result("out", "a");
  EXPECT_FALSE(has_trash(folder));
  EXPECT_THROW(move_to_trash(folder), std::runtime_error);
  EXPECT_TRUE(fs::exists(folder / fs::u8path("候補1.png")));
  // The refused move leaves no info file behind.
  EXPECT_FALSE(fs::exists(trash() / "info" / "a.trashinfo"));
}

TEST_F(TrashTest, TheDataHomeIsHonouredWhenAbsolute) {
  if (IS_MAC) GTEST_SKIP() << "macOS has one trash in the home folder";
  ::setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
  // An absolute data home moves the trash to <data home>/Trash.
  move_to_trash(result("out", "b"));
  EXPECT_TRUE(fs::exists(home_.path() / "data" / "Trash" / "files" / "b"));
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  // A relative data home is ignored, so the default below HOME is used again.
  move_to_trash(result("out", "c"));
  EXPECT_TRUE(fs::exists(trash() / "files" / "c"));
}

TEST_F(TrashTest, MacNamesItemsApartInTheHomeTrash) {
  if (!IS_MAC) GTEST_SKIP() << "the freedesktop.org trash is tested above";
  fs::create_directories(home_.path() / ".Trash");
  move_to_trash(result("one", "a", "one"));
  move_to_trash(result("two", "a", "two"));
  EXPECT_EQ(slurp(home_.path() / ".Trash" / "a" / fs::u8path("候補1.png")), "one");
  // macOS adds " 2" with a space for the second item of the same name.
  EXPECT_EQ(slurp(home_.path() / ".Trash" / "a 2" / fs::u8path("候補1.png")), "two");
}

TEST_F(TrashTest, ALinkGoesItselfAndItsTargetStays) {
  const fs::path target = result("outside", "kept");
  fs::create_directories(home_.path() / "out");
  fs::create_directory_symlink(target, home_.path() / "out" / "link");
  // Only the folders above the item are resolved, so the link itself is moved and its target
  // stays.
  move_to_trash(home_.path() / "out" / "link");
  EXPECT_FALSE(fs::exists(fs::symlink_status(home_.path() / "out" / "link")));
  EXPECT_EQ(slurp(target / fs::u8path("候補1.png")), "PNG");
}

TEST_F(TrashTest, SomethingMissingIsRefusedAndLeavesNoInfo) {
  try {
    move_to_trash(home_.path() / "out" / "gone");
    ADD_FAILURE() << "a missing folder went to the trash";
  } catch (const std::runtime_error& e) {
    // rfind at position 0 checks that the message starts with the prefix.
    EXPECT_EQ(std::string(e.what()).rfind("ごみ箱に移せません: ", 0), 0u) << e.what();
  }
  EXPECT_FALSE(fs::exists(trash() / "info" / "gone.trashinfo"));
}

// Another drive than HOME's: its own trash at its top. /dev/shm is a drive
// of its own on most Linux systems.
TEST_F(TrashTest, AnotherDriveUsesTheTrashAtItsTop) {
  const fs::path top = "/dev/shm";
  struct stat home_st, top_st;
  // Only a writable /dev/shm on another device than HOME exercises the trash at a drive's top.
  if (IS_MAC || ::stat(top.c_str(), &top_st) != 0 || ::stat(home_.path().c_str(), &home_st) != 0 ||
      top_st.st_dev == home_st.st_dev || ::access(top.c_str(), W_OK) != 0)
    GTEST_SKIP() << "no writable drive of its own at /dev/shm";
  const fs::path own = top / (".Trash-" + std::to_string(::getuid()));
  // Remembered so cleanup removes the .Trash-uid folder only when this test made it.
  const bool had_trash = fs::exists(own);
  // The TempDir supplies only a name no other run uses on the shared /dev/shm.
  TempDir scratch_name;  // a name no one else uses
  const std::string name = "mirune-" + scratch_name.path().filename().string();
  spit(top / name / "x.png", "PNG");

  ASSERT_TRUE(has_trash(top / name));
  move_to_trash(top / name);
  EXPECT_FALSE(fs::exists(top / name));
  EXPECT_EQ(slurp(own / "files" / name / "x.png"), "PNG");
  // The place is written relative to the top of the drive.
  EXPECT_EQ(info_path(slurp(own / "info" / (name + ".trashinfo"))), name);
  // The home trash is on another drive, so it must stay unused.
  EXPECT_FALSE(fs::exists(trash() / "files" / name));

  // /dev/shm outlives the test, so the trashed item and its info are removed by hand.
  fs::remove_all(own / "files" / name);
  fs::remove(own / "info" / (name + ".trashinfo"));
  if (!had_trash) fs::remove_all(own);
}

TEST_F(TrashTest, RemovalForGoodTakesLinksAwayNotWhatTheyPointAt) {
  const fs::path outside = result("outside", "kept");
  const fs::path folder = result("out", "doomed");
  // A folder link and a file link inside the doomed folder point outside; only the links may go.
  fs::create_directory_symlink(outside, folder / "folder-link");
  fs::create_symlink(outside / fs::u8path("候補1.png"), folder / "file-link.png");
  remove_for_good(folder);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(slurp(outside / fs::u8path("候補1.png")), "PNG");
  // A missing path throws rather than counting as already removed.
  EXPECT_THROW(remove_for_good(home_.path() / "never"), std::runtime_error);
}

}  // namespace
}  // namespace mirune
