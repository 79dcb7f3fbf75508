// The POSIX half of reading below a root: the walk goes down from the root one
// component at a time with openat and O_NOFOLLOW, so a link swapped in at any
// moment is refused, never followed, and the bytes come from the descriptor
// that was checked.
#include "platform/file_below.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

 private:
  int fd_;
};

enum class ReadEnd { kWhole, kFailed, kTooLarge };

ReadEnd read_all(int fd, std::size_t max_bytes, std::string* bytes) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadEnd::kFailed;
    if (n == 0) return ReadEnd::kWhole;
    if (static_cast<std::size_t>(n) > max_bytes - bytes->size()) return ReadEnd::kTooLarge;
    bytes->append(buf, static_cast<std::size_t>(n));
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

FileBelow open_below(const fs::path& root, const std::vector<std::string>& names, bool read,
                     std::size_t max_bytes) {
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
    out.size = static_cast<unsigned long long>(st.st_size);
    out.modified_ns = modified_ns(st);
    out.kind = FileBelow::Kind::kFile;
    if (!read) return out;
    if (out.size > max_bytes) {
      out.kind = FileBelow::Kind::kTooLarge;
      return out;
    }
    ::fcntl(current.get(), F_SETFL, ::fcntl(current.get(), F_GETFL) & ~O_NONBLOCK);
    out.bytes.reserve(static_cast<std::size_t>(out.size));
    switch (read_all(current.get(), max_bytes, &out.bytes)) {
      case ReadEnd::kWhole: break;
      case ReadEnd::kFailed: return {};
      case ReadEnd::kTooLarge:
        out.kind = FileBelow::Kind::kTooLarge;
        out.bytes = std::string();
        break;
    }
  }
  return out;
}

}  // namespace

FileBelow read_file_below(const fs::path& root, const std::vector<std::string>& names, std::size_t max_bytes) {
  return open_below(root, names, true, max_bytes);
}

FileBelow stat_file_below(const fs::path& root, const std::vector<std::string>& names) {
  return open_below(root, names, false, kNoSizeLimit);
}

}  // namespace mirune
