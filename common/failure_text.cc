/*
 * Turns an exception into a Japanese message for the user. failure_text chooses the message's
 * shape from the exception's dynamic type, and both file-system and other system errors get their
 * reason from error_code_text, which looks the code up in a fixed table and otherwise falls back
 * to the code's number.
 */
#include "common/failure_text.h"

#include <filesystem>
#include <utility>

#include "common/files.h"

namespace mirune {

// The first entry whose condition matches wins. Two entries share the same words, so a denied
// operation and a denied permission read alike.
std::string error_code_text(const std::error_code& code) {
  // Compared as portable conditions, so that a Windows error code reads the
  // same as its POSIX counterpart wherever the library maps it.
  static const std::pair<std::errc, const char*> kWords[] = {
      {std::errc::permission_denied, "アクセスする権限がありません"},
      {std::errc::operation_not_permitted, "アクセスする権限がありません"},
      {std::errc::read_only_file_system, "書き込めない場所です"},
      {std::errc::no_space_on_device, "ディスクの空きが足りません"},
      {std::errc::no_such_file_or_directory, "ファイルかフォルダが見つかりません"},
      {std::errc::not_a_directory, "途中にフォルダではないものがあります"},
      {std::errc::is_a_directory, "同じ名前のフォルダがあります"},
      {std::errc::file_exists, "同じ名前のものがすでにあります"},
      {std::errc::directory_not_empty, "フォルダが空ではありません"},
      {std::errc::filename_too_long, "名前かパスが長すぎます"},
      {std::errc::file_too_large, "ファイルが大きすぎます"},
      {std::errc::too_many_files_open, "開いているファイルが多すぎます"},
      {std::errc::device_or_resource_busy, "ほかのプログラムが使っています"},
      {std::errc::io_error, "ディスクの読み書きに失敗しました"},
      {std::errc::invalid_argument, "名前に使えない文字があります"},
  };
  for (const auto& [condition, words] : kWords) {
    if (code == condition) return words;
  }
  // Only the number is shown, not the category. So 987654 becomes "エラー番号 987654", and the same
  // number from another category reads the same.
  return "エラー番号 " + std::to_string(code.value());
}

std::string failure_text(const std::exception& failure) {
  // filesystem_error derives from system_error, so it must be tested first. In the other order the
  // path would be lost.
  if (const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&failure)) {
    const std::filesystem::path& where = fs_error->path1();
    // With an empty path1 the text keeps only the prefix and the bracketed reason.
    return "ファイルやフォルダを扱えません: " + (where.empty() ? std::string() : path_utf8(where)) + "（" +
           error_code_text(fs_error->code()) + "）";
  }
  if (const auto* system_error = dynamic_cast<const std::system_error*>(&failure)) {
    return error_code_text(system_error->code());
  }
  // Anything that is not a system error passes its own what() through unchanged.
  return failure.what();
}

}  // namespace mirune
