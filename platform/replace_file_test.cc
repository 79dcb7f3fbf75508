#include "platform/replace_file.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/files.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;
using testing::spit;

// What is in `folder` besides the names given: a temporary file left behind.
std::vector<std::string> others_in(const fs::path& folder, const std::vector<std::string>& expected) {
  std::vector<std::string> others;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = path_utf8(entry.path().filename());
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) others.push_back(name);
  }
  return others;
}

TEST(ReplaceFile, WritesWholeAndReplacesWhatWasThere) {
  mirune::testing::TempDir dir;
  const fs::path target = dir.path() / fs::u8path("候補1.png");
  replace_file(target, std::string("one\0two", 7));
  EXPECT_EQ(read_file(target), std::string("one\0two", 7));
  replace_file(target, "");
  EXPECT_EQ(read_file(target), "");
  EXPECT_TRUE(others_in(dir.path(), {"候補1.png"}).empty());
}

TEST(ReplaceFile, ALinkAtTheTargetIsReplacedNeverFollowed) {
  if (!testing::symlinks_available()) GTEST_SKIP() << "no symbolic links can be made here";
  mirune::testing::TempDir dir;
  spit(dir.path() / "outside.txt", "keep");
  fs::create_directory(dir.path() / "folder");
  fs::create_symlink(dir.path() / "outside.txt", dir.path() / "folder" / "favourites.json");
  // Links at the names an older writer used for its temporary file.
  fs::create_symlink(dir.path() / "outside.txt", dir.path() / "folder" / "favourites.json.tmp");
  replace_file(dir.path() / "folder" / "favourites.json", "{}");
  EXPECT_EQ(read_file(dir.path() / "outside.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "folder" / "favourites.json"));
  EXPECT_EQ(read_file(dir.path() / "folder" / "favourites.json"), "{}");
}

TEST(ReplaceFile, AFailureLeavesTheTargetAndNoTemporaryFile) {
  mirune::testing::TempDir dir;
  // A folder at the target cannot be replaced by a file.
  fs::create_directories(dir.path() / "slots.json" / "inside");
  try {
    replace_file(dir.path() / "slots.json", "{}");
    ADD_FAILURE() << "replacing a folder by a file succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("ファイルを書けません: ", 0), 0u) << e.what();
  }
  EXPECT_TRUE(fs::is_directory(dir.path() / "slots.json" / "inside"));
  EXPECT_TRUE(others_in(dir.path(), {"slots.json"}).empty());

  // A folder that is not there: nothing is made.
  EXPECT_THROW(replace_file(dir.path() / "gone" / "recipe.json", "{}"), std::runtime_error);
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));
}

}  // namespace
}  // namespace mirune
