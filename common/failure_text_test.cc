/*
 * Checks that error_code_text gives the table's words for four codes and the number for an unknown
 * one. It also checks that failure_text keeps the path of a filesystem_error really thrown by the
 * library while dropping its English text, and passes a system_error and a plain exception through
 * as expected.
 */
#include "common/failure_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "common/files.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;

TEST(FailureText, ErrorCodesInJapaneseAndTheRestByNumber) {
  for (const auto& [code, want] : std::vector<std::pair<std::errc, std::string>>{
           {std::errc::permission_denied, "アクセスする権限がありません"},
           {std::errc::no_space_on_device, "ディスクの空きが足りません"},
           {std::errc::read_only_file_system, "書き込めない場所です"},
           {std::errc::not_a_directory, "途中にフォルダではないものがあります"}}) {
    EXPECT_EQ(error_code_text(std::make_error_code(code)), want);
  }
  // 987654 matches no table entry, so only the number fallback can produce this text.
  EXPECT_EQ(error_code_text(std::error_code(987654, std::generic_category())), "エラー番号 987654");
}

// What the library itself throws: the path stays, the English goes.
TEST(FailureText, AFileSystemErrorNamesItsPathAndReason) {
  const fs::path base = fs::temp_directory_path() / utf8_path("失敗の言葉");
  // Clearing first means a folder left over from an earlier run cannot change what
  // create_directories does below.
  fs::remove_all(base);
  fs::create_directories(base);
  const fs::path file = base / "file";
  std::ofstream(file) << "x";
  try {
    // Making a folder under a regular file makes the library throw a filesystem_error. The
    // substring check on file's path holds whether path1 names the file or the folder below it.
    fs::create_directories(file / "below");
    FAIL() << "a folder below a file was made";
  } catch (const std::exception& e) {
    const std::string text = failure_text(e);
    // rfind at position 0 tests the prefix only.
    EXPECT_EQ(text.rfind("ファイルやフォルダを扱えません: ", 0), 0u) << text;
    EXPECT_NE(text.find(path_utf8(file)), std::string::npos) << text;
    EXPECT_EQ(text.find("filesystem error"), std::string::npos) << text;
  }
  fs::remove_all(base);
  EXPECT_EQ(failure_text(std::system_error(std::make_error_code(std::errc::permission_denied))),
            "アクセスする権限がありません");
  EXPECT_EQ(failure_text(std::runtime_error("保存先はフルパスで指定してください")), "保存先はフルパスで指定してください");
}

}  // namespace
}  // namespace mirune
