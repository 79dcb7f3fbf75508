// The Windows half of the trash: the Recycle Bin through the shell's
// SHFileOperationW (FOF_ALLOWUNDO), which picks the bin of the item's own
// drive and its name there. Only fixed drives keep a bin: on any other the
// shell would delete the item outright, so has_trash says no first.
// Removal for good walks the folder itself and never enters a junction or a
// folder link: such an entry is removed as the entry it is.
#include "platform/trash.h"

#include <windows.h>
#include <shellapi.h>

#include <stdexcept>
#include <string>

#include "common/files.h"
#include "platform/folder_rules.h"

namespace mirune {
namespace fs = std::filesystem;
namespace {

std::string reason_of(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED: return "権限がありません";
    case ERROR_WRITE_PROTECT: return "書き込めない場所です";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "ほかのプログラムが使っています";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "見つかりません";
    case ERROR_DIR_NOT_EMPTY: return "中に消せないものがあります";
    default: return "エラー番号 " + std::to_string(error);
  }
}

[[noreturn]] void trash_failed(const fs::path& path, const std::string& reason) {
  throw std::runtime_error("ごみ箱に移せません: " + path_utf8(path) + "（" + reason + "）");
}

[[noreturn]] void remove_failed(const fs::path& path, DWORD error) {
  throw std::runtime_error("削除できません: " + path_utf8(path) + "（" + reason_of(error) + "）");
}

// The absolute path in the form the shell takes: back slashes, no "..",
// no trailing separator.
fs::path shell_path(const fs::path& given) {
  if (network_path_on_windows(given)) return given;  // as it is: absolute() would put it on the current drive
  fs::path path = fs::absolute(given).lexically_normal();
  path.make_preferred();
  if (!path.has_filename()) path = path.parent_path();
  return path;
}

// The root of the drive or mounted folder that holds `path`, ending in "\".
std::wstring volume_of(const fs::path& path) {
  wchar_t volume[MAX_PATH + 1] = {};
  if (!::GetVolumePathNameW(path.c_str(), volume, MAX_PATH + 1)) return {};
  return volume;
}

class FindHandle {
 public:
  explicit FindHandle(HANDLE h) : h_(h) {}
  ~FindHandle() {
    if (h_ != INVALID_HANDLE_VALUE) ::FindClose(h_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

void remove_tree(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) remove_failed(path, ::GetLastError());
  // A read-only mark would refuse the removal the user asked for.
  if (attributes & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (!::DeleteFileW(path.c_str())) remove_failed(path, ::GetLastError());
    return;
  }
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW found;
    FindHandle search(::FindFirstFileExW((path / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                         nullptr, 0));
    if (search.get() != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") remove_tree(path / name);
      } while (::FindNextFileW(search.get(), &found));
    }
  }
  if (!::RemoveDirectoryW(path.c_str())) remove_failed(path, ::GetLastError());
}

}  // namespace

bool has_trash(const fs::path& given) {
  const std::wstring volume = volume_of(shell_path(given));
  if (volume.empty() || ::GetDriveTypeW(volume.c_str()) != DRIVE_FIXED) return false;
  SHQUERYRBINFO info = {};
  info.cbSize = sizeof info;
  return SUCCEEDED(::SHQueryRecycleBinW(volume.c_str(), &info));
}

void move_to_trash(const fs::path& given) {
  const fs::path path = shell_path(given);
  if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) trash_failed(path, reason_of(::GetLastError()));
  if (!has_trash(path)) trash_failed(path, "このドライブにはごみ箱がありません");
  // pFrom is a list of names, each ending in a NUL, the list in another.
  std::wstring from = path.wstring();
  from.push_back(L'\0');
  SHFILEOPSTRUCTW operation = {};
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
  const int result = ::SHFileOperationW(&operation);
  if (result != 0) trash_failed(path, reason_of(static_cast<DWORD>(result)));
  if (operation.fAnyOperationsAborted || ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
    trash_failed(path, "途中で止まりました");
}

void remove_for_good(const fs::path& given) { remove_tree(shell_path(given)); }

}  // namespace mirune
