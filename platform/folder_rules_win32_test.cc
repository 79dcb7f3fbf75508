// The folder rules against Windows itself: which drives are there, and that a
// name typed with a trailing dot is the folder Windows makes without it.
// Built for Windows only.
#include "platform/folder_rules.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;

// A drive letter that names no drive here, or nothing when all are taken.
std::optional<std::string> free_drive() {
  const DWORD drives = ::GetLogicalDrives();
  for (int i = 25; i >= 3; --i) {
    if (!(drives & (1u << i))) return std::string(1, static_cast<char>('A' + i)) + ":";
  }
  return std::nullopt;
}

TEST(FolderRulesWin32, AMissingDriveIsSaidByName) {
  EXPECT_TRUE(folder_root_exists("C:"));
  const std::optional<std::string> drive = free_drive();
  ASSERT_TRUE(drive.has_value());
  EXPECT_FALSE(folder_root_exists(*drive));
  const OutFolder got = check_out_folder(*drive + "\\ミルネ");
  EXPECT_EQ(got.folder, "");
  EXPECT_EQ(got.problem, "ドライブ " + *drive + " が見つかりません。ドライブをつなぐか、別の保存先を選んでください");
  EXPECT_EQ(check_out_folder("C:/ミルネ").folder, "C:\\ミルネ");
}

TEST(FolderRulesWin32, ATrailingDotNamesTheFolderWindowsMakesWithoutIt) {
  testing::TempDir dir;
  const std::string typed = path_utf8(dir.path()) + "/末尾ドット. ";
  const OutFolder got = check_out_folder(typed);
  ASSERT_EQ(got.problem, "");
  EXPECT_EQ(got.folder, check_out_folder(path_utf8(dir.path())).folder + "\\末尾ドット");
  fs::create_directories(utf8_path(typed));
  std::vector<std::string> made;
  for (const auto& entry : fs::directory_iterator(dir.path())) made.push_back(path_utf8(entry.path().filename()));
  EXPECT_EQ(made, std::vector<std::string>{"末尾ドット"});
  EXPECT_TRUE(fs::is_directory(utf8_path(got.folder)));
}

TEST(FolderRulesWin32, FullPathLeavesANetworkPathAsItIs) {
  EXPECT_EQ(full_path(utf8_path("\\\\server\\share\\ミルネ")), utf8_path("\\\\server\\share\\ミルネ"));
  EXPECT_EQ(full_path(utf8_path("C:\\a\\..\\b")), utf8_path("C:\\b"));
}

}  // namespace
}  // namespace mirune
