// The POSIX half of reading below a root: the walk goes down from the root one
// component at a time with openat and O_NOFOLLOW, so a link swapped in at any
// moment is refused, never followed, and the bytes come from the descriptor
// that was checked.
#include "platform/file_below.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace mirune {
namespace fs = std::filesystem;
namespace {

bool plain_component(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

ssize_t read_retrying(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

long long modified_ns(const struct stat& st) {
#if defined(__APPLE__)
  const struct timespec& changed = st.st_mtimespec;
#else
  const struct timespec& changed = st.st_mtim;
#endif
  return static_cast<long long>(changed.tv_sec) * 1000000000 + changed.tv_nsec;
}

// Goes down from the root to what the names lead to: its kind, size and time;
// a file or folder found is left open in `found`.
FileBelow walk(const fs::path& root, const std::vector<std::string>& names, Fd* found) {
  for (const std::string& name : names) {
    if (!plain_component(name)) return {};
  }
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  Fd current(::open(root.c_str(), kFlags | O_DIRECTORY));
  if (current.get() < 0) return {};
  for (const std::string& name : names) {
    struct stat st;
    if (::fstat(current.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    current.reset(::openat(current.get(), name.c_str(), kFlags | O_NOFOLLOW));
    if (current.get() < 0) return {};
  }
  struct stat st;
  if (::fstat(current.get(), &st) != 0) return {};
  FileBelow out;
  if (S_ISDIR(st.st_mode)) {
    out.kind = FileBelow::Kind::kFolder;
  } else if (S_ISREG(st.st_mode)) {
    out.kind = FileBelow::Kind::kFile;
    out.size = static_cast<unsigned long long>(st.st_size);
    out.modified_ns = modified_ns(st);
    // A regular file's reads then wait for the disk as they should.
    ::fcntl(current.get(), F_SETFL, ::fcntl(current.get(), F_GETFL) & ~O_NONBLOCK);
  } else {
    return {};
  }
  found->reset(current.release());
  return out;
}

}  // namespace

OpenFile::~OpenFile() { ::close(static_cast<int>(handle_)); }

long OpenFile::read_some(char* buffer, std::size_t size) {
  const ssize_t n = read_retrying(static_cast<int>(handle_), buffer, std::min<std::size_t>(size, 1 << 20));
  return n < 0 ? -1 : static_cast<long>(n);
}

FileBelow stat_file_below(const fs::path& root, const std::vector<std::string>& names) {
  Fd fd(-1);
  return walk(root, names, &fd);
}

FileBelow open_file_below(const fs::path& root, const std::vector<std::string>& names) {
  Fd fd(-1);
  FileBelow out = walk(root, names, &fd);
  if (out.kind == FileBelow::Kind::kFile) out.file = std::make_shared<OpenFile>(fd.release(), out.size);
  return out;
}

}  // namespace mirune
