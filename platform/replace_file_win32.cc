// The Windows half of writing a file whole: CREATE_NEW for a temporary name
// of our own (it never opens what is already there, a link included),
// FlushFileBuffers, then MoveFileExW with MOVEFILE_REPLACE_EXISTING, which
// replaces the target's entry (a link there is replaced, not followed).
#include "platform/replace_file.h"

#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/temporary_name.h"

namespace mirune {
namespace fs = std::filesystem;
namespace {

// Temporary names tried before a write gives up.
constexpr int kNameTries = 64;

std::string reason_of(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "ディスクの空きが足りません";
    case ERROR_FILE_TOO_LARGE: return "ファイルが大きすぎます";
    case ERROR_ACCESS_DENIED: return "書き込む権限がありません";
    case ERROR_WRITE_PROTECT: return "書き込めない場所です";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "ほかのプログラムが使っています";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "フォルダがありません";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return "一時ファイルの名前がすべて使われています";
    default: return "エラー番号 " + std::to_string(error);
  }
}

bool write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

void replace_file(const fs::path& target, std::string_view bytes) {
  // A name taken already (left by a run of the same process id that was
  // killed while writing, or put there by someone else) is passed over.
  fs::path temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int tries = 0; file == INVALID_HANDLE_VALUE && tries < kNameTries; ++tries) {
    temp = temporary_beside(target);
    file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS)
      break;
  }
  if (file == INVALID_HANDLE_VALUE) write_failed(target, reason_of(::GetLastError()));
  const bool written = write_all(file, bytes) && ::FlushFileBuffers(file);
  DWORD error = written ? 0 : ::GetLastError();
  ::CloseHandle(file);
  if (error == 0 && !::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    error = ::GetLastError();
  if (error != 0) {
    ::DeleteFileW(temp.c_str());
    write_failed(target, reason_of(error));
  }
}

}  // namespace mirune
