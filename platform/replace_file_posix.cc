// The POSIX half of writing a file whole: O_CREAT|O_EXCL|O_NOFOLLOW for a
// temporary name of our own, fsync, then rename(2), which replaces the
// target's directory entry atomically (a link there is replaced, not
// followed).
#include "platform/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "platform/temporary_name.h"

namespace mirune {
namespace fs = std::filesystem;
namespace {

// Temporary names tried before a write gives up.
constexpr int kNameTries = 64;

// Why a write failed, in words a user can act on.
std::string reason_of(int error) {
  switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return "ディスクの空きが足りません";
    case EFBIG: return "ファイルが大きすぎます";
    case EACCES:
    case EPERM: return "書き込む権限がありません";
    case EROFS: return "書き込めない場所です";
    case ENOENT:
    case ENOTDIR: return "フォルダがありません";
    case EEXIST: return "一時ファイルの名前がすべて使われています";
    default: return "エラー番号 " + std::to_string(error);
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void replace_file(const fs::path& target, std::string_view bytes) {
  // A name taken already (left by a run of the same process id that was
  // killed while writing, or put there by someone else) is passed over.
  fs::path temp;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < kNameTries; ++tries) {
    temp = temporary_beside(target);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) write_failed(target, reason_of(errno));
  const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  int error = written ? 0 : (errno ? errno : EIO);
  if (::close(fd) != 0 && written) error = errno;
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    write_failed(target, reason_of(error));
  }
}

}  // namespace mirune
