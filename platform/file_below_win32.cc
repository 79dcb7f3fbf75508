// The Windows half of reading below a root: the path is opened without
// following its last reparse point, and the open handle is then asked for its
// final path, which must still lie below the root's: a junction on the way
// shows there. The bytes come from that same handle.
#include "platform/file_below.h"

#include <windows.h>

#include "common/files.h"

namespace mirune {
namespace fs = std::filesystem;
namespace {

bool plain_component(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos;
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(INVALID_HANDLE_VALUE); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  void reset(HANDLE h) {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    h_ = h;
  }
  HANDLE release() {
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_;
};

HANDLE open_no_follow(const fs::path& path) {
  return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::wstring final_path(HANDLE h) {
  std::wstring path(512, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n + 1);
  }
}

// `inner` lies below `outer` (both final paths), compared without letter case.
bool below(const std::wstring& inner, const std::wstring& outer) {
  if (outer.empty() || inner.size() <= outer.size()) return false;
  const bool sep_at_end = outer.back() == L'\\';
  if (!sep_at_end && inner[outer.size()] != L'\\') return false;
  return ::CompareStringOrdinal(inner.data(), static_cast<int>(outer.size()), outer.data(),
                                static_cast<int>(outer.size()), TRUE) == CSTR_EQUAL;
}

// Opens what root/path is, checks that it lies below the root and is no
// reparse point: its kind, size and time; a file or folder found is left open
// in `found`.
FileBelow walk_open(const fs::path& root, const fs::path& path, bool is_root, Handle* found) {
  FileBelow out;
  Handle root_handle(::CreateFileW(root.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (root_handle.get() == INVALID_HANDLE_VALUE) return out;
  Handle h(is_root ? ::CreateFileW(root.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                   : open_no_follow(path));
  if (h.get() == INVALID_HANDLE_VALUE || ::GetFileType(h.get()) != FILE_TYPE_DISK) return out;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) return out;
  if (!is_root) {
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return out;
    if (!below(final_path(h.get()), final_path(root_handle.get()))) return out;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    out.kind = FileBelow::Kind::kFolder;
  } else {
    out.kind = FileBelow::Kind::kFile;
    out.size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    out.modified_ns =
        static_cast<long long>((static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                               info.ftLastWriteTime.dwLowDateTime) * 100;
  }
  found->reset(h.release());
  return out;
}

FileBelow walk(const fs::path& root, const std::vector<std::string>& names, Handle* found) {
  for (const std::string& name : names) {
    if (!plain_component(name)) return {};
  }
  fs::path path = root;
  for (const std::string& name : names) path /= utf8_path(name);
  return walk_open(root, path, names.empty(), found);
}

}  // namespace

OpenFile::~OpenFile() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

long OpenFile::read_some(char* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(size < (1u << 20) ? size : (1u << 20));
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, wanted, &got, nullptr)) return -1;
  return static_cast<long>(got);
}

FileBelow stat_file_below(const fs::path& root, const std::vector<std::string>& names) {
  Handle h(INVALID_HANDLE_VALUE);
  return walk(root, names, &h);
}

FileBelow open_file_below(const fs::path& root, const std::vector<std::string>& names) {
  Handle h(INVALID_HANDLE_VALUE);
  FileBelow out = walk(root, names, &h);
  if (out.kind == FileBelow::Kind::kFile) {
    out.file = std::make_shared<OpenFile>(reinterpret_cast<OpenFile::Native>(h.release()), out.size);
  }
  return out;
}

}  // namespace mirune
