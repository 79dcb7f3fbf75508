// POSIX walks down from the root one component at a time with openat and
// O_NOFOLLOW, so a link swapped in at any moment is refused, never followed.
// Windows opens the path without following its last reparse point and then
// asks the open handle for its final path, which must still lie below the
// root's: a junction on the way shows there.
#include "service/file_below.h"

#include "platform/env.h"  // utf8_path, path_utf8

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace mirune {
namespace fs = std::filesystem;
namespace {

// Only a single step down is allowed. Empty, ".", "..", a separator, or a NUL (which would cut the
// C string short) are refused. When IS_WIN is set, a backslash or a colon is refused as well.
bool plain_component(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of(IS_WIN ? std::string_view("/\\:\0", 4) : std::string_view("/\0", 2)) != std::string::npos)
    return false;
  return true;
}

#if defined(_WIN32)

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// FILE_FLAG_OPEN_REPARSE_POINT opens a link in the last component itself, not its target.
// FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened.
HANDLE open_no_follow(const fs::path& path) {
  return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The buffer starts at 512 characters and grows to the size the call reports, then the call is
// retried. On failure the result is empty, and below() rejects an empty path.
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
  // Unless the root ends in a backslash, one must follow it. So a root ending in "data" does not
  // hold "data2\x".
  if (!sep_at_end && inner[outer.size()] != L'\\') return false;
  return ::CompareStringOrdinal(inner.data(), static_cast<int>(outer.size()), outer.data(),
                                static_cast<int>(outer.size()), TRUE) == CSTR_EQUAL;
}

// The root is opened without reparse-point flags, so it may be reached through links. For the root
// itself it is opened again with read access; a path below the root is opened with open_no_follow
// and then checked.
FileBelow read_open(const fs::path& root, const fs::path& path, bool is_root, bool read) {
  FileBelow out;
  Handle root_handle(::CreateFileW(root.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (root_handle.get() == INVALID_HANDLE_VALUE) return out;
  Handle h(is_root ? ::CreateFileW(root.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                   : open_no_follow(path));
  // A pipe or character device gives kNothing.
  if (h.get() == INVALID_HANDLE_VALUE || ::GetFileType(h.get()) != FILE_TYPE_DISK) return out;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) return out;
  if (!is_root) {
    // A link in the last component was opened as the link itself and is refused here. Links
    // earlier in the path were followed, and the final-path check catches them.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return out;
    if (!below(final_path(h.get()), final_path(root_handle.get()))) return out;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    out.kind = FileBelow::Kind::kFolder;
    return out;
  }
  // The high halves are shifted by 32 bits. Write time comes in 100-nanosecond units, hence the
  // factor of 100.
  out.size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.modified_ns =
      static_cast<long long>((static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                             info.ftLastWriteTime.dwLowDateTime) * 100;
  if (!read) {
    out.kind = FileBelow::Kind::kFile;
    return out;
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    // A read error leaves kind at kNothing, so a partly read file is never returned.
    if (!::ReadFile(h.get(), buf, sizeof buf, &got, nullptr)) return out;
    if (got == 0) break;
    bytes.append(buf, got);
  }
  out.kind = FileBelow::Kind::kFile;
  out.bytes = std::move(bytes);
  return out;
}

#else

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // The openat argument is evaluated before reset closes the old descriptor, so each folder stays
  // open until its child is open.
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool read_all(int fd, std::string* bytes) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read cut short by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes->append(buf, static_cast<std::size_t>(n));
  }
}

#endif

FileBelow open_below(const fs::path& root, const std::vector<std::string>& names, bool read) {
  for (const std::string& name : names) {
    if (!plain_component(name)) return {};
  }
#if defined(_WIN32)
  fs::path path = root;
  for (const std::string& name : names) path /= utf8_path(name);
  return read_open(root, path, names.empty(), read);
#else
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // The root is opened following links. O_DIRECTORY makes a root that is not a folder fail to
  // open.
  Fd current(::open(root.c_str(), kFlags | O_DIRECTORY));
  if (current.get() < 0) return {};
  for (const std::string& name : names) {
    struct stat st;
    // A non-folder in the middle of the names ends the walk with kNothing.
    if (::fstat(current.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    // Each name is a single component, so O_NOFOLLOW refuses any symbolic link, even one swapped
    // in after the check above.
    current.reset(::openat(current.get(), name.c_str(), kFlags | O_NOFOLLOW));
    if (current.get() < 0) return {};
  }
  struct stat st;
  if (::fstat(current.get(), &st) != 0) return {};
  FileBelow out;
  // A FIFO, device or socket falls through with kind kNothing.
  if (S_ISDIR(st.st_mode)) {
    out.kind = FileBelow::Kind::kFolder;
  } else if (S_ISREG(st.st_mode)) {
    out.size = static_cast<unsigned long long>(st.st_size);
#if defined(__APPLE__)
    const struct timespec& changed = st.st_mtimespec;
#else
    const struct timespec& changed = st.st_mtim;
#endif
    out.modified_ns = static_cast<long long>(changed.tv_sec) * 1000000000 + changed.tv_nsec;
    ::fcntl(current.get(), F_SETFL, ::fcntl(current.get(), F_GETFL) & ~O_NONBLOCK);
    if (read && !read_all(current.get(), &out.bytes)) return {};
    out.kind = FileBelow::Kind::kFile;
  }
  return out;
#endif
}

}  // namespace

FileBelow read_file_below(const fs::path& root, const std::vector<std::string>& names) {
  return open_below(root, names, true);
}

// Same walk and checks as read_file_below, but reads no bytes.
FileBelow stat_file_below(const fs::path& root, const std::vector<std::string>& names) {
  return open_below(root, names, false);
}

}  // namespace mirune
