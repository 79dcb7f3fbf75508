// The POSIX half of the trash. Linux and the other freedesktop.org systems:
// the home trash ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash) when it
// is on the item's drive, else the trash at the top of that drive
// ($topdir/.Trash/$uid below a sticky .Trash, else $topdir/.Trash-$uid);
// each item goes into files/ with a .trashinfo of the same name in info/
// that says where it came from, so that a file manager can put it back.
// macOS: ~/.Trash (or the drive's .Trashes/$uid) under a name of its own.
// The info file is made first and exclusively: it reserves the name against
// any other program trashing at the same moment. Links on the way to the
// item are resolved first: its drive is where it really lies.
#include "platform/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/files.h"
#include "platform/env.h"
#include "platform/local_time.h"

namespace mirune {
namespace fs = std::filesystem;
namespace {

// Names tried in a trash before a move gives up.
constexpr int kNameTries = 1000;
static_assert(kNameTries <= 1000, "TRASH_NAME_EXTRA counts at most four digits");

std::string reason_of(int error) {
  switch (error) {
    case ENOSPC: return "ディスクの空きが足りません";
    case EACCES:
    case EPERM: return "権限がありません";
    case EROFS: return "書き込めない場所です";
    case ENOENT: return "見つかりません";
    case EXDEV: return "ごみ箱が別のドライブにあります";
    case EBUSY: return "ほかのプログラムが使っています";
    default: return "エラー番号 " + std::to_string(error);
  }
}

[[noreturn]] void trash_failed(const fs::path& path, const std::string& reason) {
  throw std::runtime_error("ごみ箱に移せません: " + path_utf8(path) + "（" + reason + "）");
}

// Where one item goes: `dir` holds the trashed items (in files/, beside
// info/, where `with_info`), and the .trashinfo's Path is relative to `top`
// (absolute when `top` is empty).
struct TrashPlace {
  fs::path dir;
  fs::path top;
  bool with_info = true;
};

std::optional<dev_t> device_of(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

// The device a folder made at `p` would be on: that of `p`, else of the
// nearest folder above it that is there.
std::optional<dev_t> device_where(fs::path p) {
  for (;;) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) return st.st_dev;
    if (p == p.parent_path() || p.empty()) return std::nullopt;
    p = p.parent_path();
  }
}

// Whether a real folder (no link) is at `p`, or could be made there: the
// nearest folder above that is there lets us write into it.
bool folder_possible(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (errno != ENOENT) return false;
  fs::path above = p.parent_path();
  while (::stat(above.c_str(), &st) != 0) {
    if (errno != ENOENT || above == above.parent_path()) return false;
    above = above.parent_path();
  }
  return S_ISDIR(st.st_mode) && ::access(above.c_str(), W_OK | X_OK) == 0;
}

// A real folder (no link) at `p`, made with `mode` when missing and `make`
// asks for it (else only whether it could be).
bool ensure_folder(const fs::path& p, mode_t mode, bool make) {
  if (!make) return folder_possible(p);
  struct stat st;
  if (::mkdir(p.c_str(), mode) == 0) return true;
  return errno == EEXIST && ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The highest folder above `path` still on `device`: the top of its drive.
fs::path top_of_drive(const fs::path& path, dev_t device) {
  fs::path top = path.parent_path();
  while (top != top.parent_path()) {
    struct stat st;
    if (::stat(top.parent_path().c_str(), &st) != 0 || st.st_dev != device) break;
    top = top.parent_path();
  }
  return top;
}

fs::path home_trash() {
  const std::optional<std::string> data = get_env("XDG_DATA_HOME");
  // The standard ignores a data home that is not absolute.
  const fs::path data_home = data && !data->empty() && (*data)[0] == '/' ? fs::path(*data)
                                                                        : home_dir() / ".local" / "share";
  return data_home / "Trash";
}

// A freedesktop.org trash folder with its files/ and info/, made where `make`.
bool ensure_trash(const fs::path& dir, bool make) {
  if (make) fs::create_directories(dir.parent_path());  // ~/.local/share may not be there yet
  return ensure_folder(dir, 0700, make) && ensure_folder(dir / "files", 0700, make) &&
         ensure_folder(dir / "info", 0700, make);
}

std::optional<TrashPlace> freedesktop_trash(const fs::path& path, dev_t device, bool make) {
  const fs::path home = home_trash();
  // An item on the home trash's drive goes there or nowhere: a trash at the
  // top of the same drive is for the other users' homes.
  if (device_where(home) == device) {
    if (!ensure_trash(home, make)) return std::nullopt;
    return TrashPlace{home, {}};
  }
  const fs::path top = top_of_drive(path, device);
  const std::string uid = std::to_string(::getuid());
  // A shared .Trash counts only when an administrator made it for that:
  // a real folder with the sticky bit, so that users cannot take each
  // other's items.
  struct stat st;
  const fs::path shared = top / ".Trash";
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
      ensure_trash(shared / uid, make)) {
    return TrashPlace{shared / uid, top};
  }
  const fs::path own = top / (".Trash-" + uid);
  if (::lstat(own.c_str(), &st) == 0 && (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())) return std::nullopt;
  if (ensure_trash(own, make) && (!make || device_of(own) == device)) return TrashPlace{own, top};
  return std::nullopt;
}

std::optional<TrashPlace> mac_trash(const fs::path& path, dev_t device, bool make) {
  const fs::path home = home_dir() / ".Trash";
  if (device_where(home) == device) {
    if (!ensure_folder(home, 0700, make)) return std::nullopt;
    return TrashPlace{home, {}, false};
  }
  // Other drives have a .Trashes of the system's making, a folder per user in it.
  const fs::path shared = top_of_drive(path, device) / ".Trashes";
  struct stat st;
  const fs::path mine = shared / std::to_string(::getuid());
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ensure_folder(mine, 0700, make))
    return TrashPlace{mine, {}, false};
  return std::nullopt;
}

std::optional<TrashPlace> trash_for(const fs::path& path, bool make) {
  const std::optional<dev_t> device = device_of(path);
  if (!device) return std::nullopt;
  return IS_MAC ? mac_trash(path, *device, make) : freedesktop_trash(path, *device, make);
}

// A path as a URL path: every byte but letters, digits, "-_.~" and "/"
// percent-encoded, as the .trashinfo's Path must be.
std::string escaped_path(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string trash_info(const fs::path& path, const TrashPlace& place) {
  const fs::path shown = place.top.empty() ? path : path.lexically_relative(place.top);
  const std::tm now = local_time(std::time(nullptr));
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &now);
  return "[Trash Info]\nPath=" + escaped_path(shown.string()) + "\nDeletionDate=" + date + "\n";
}

bool write_all(int fd, const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

bool taken(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

// "<name>", then "<name>.2", "<name>.3", ...
std::string nth_name(const std::string& name, int n, bool mac) {
  if (n == 1) return name;
  return name + (mac ? " " : ".") + std::to_string(n);
}

void move_with_info(const fs::path& path, const TrashPlace& place) {
  const std::string info_text = trash_info(path, place);
  const std::string name = path.filename().string();
  for (int n = 1; n <= kNameTries; ++n) {
    const std::string trashed = nth_name(name, n, false);
    const fs::path info = place.dir / "info" / (trashed + ".trashinfo");
    const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) trash_failed(path, reason_of(errno));
    // An item left in files/ without its info file still holds its name.
    if (taken(place.dir / "files" / trashed)) {
      ::close(fd);
      ::unlink(info.c_str());
      continue;
    }
    int error = write_all(fd, info_text) && ::fsync(fd) == 0 ? 0 : (errno ? errno : EIO);
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(path.c_str(), (place.dir / "files" / trashed).c_str()) != 0) error = errno;
    if (error != 0) {
      ::unlink(info.c_str());
      trash_failed(path, reason_of(error));
    }
    return;
  }
  trash_failed(path, "ごみ箱に同じ名前のものが多すぎます");
}

void move_by_name(const fs::path& path, const TrashPlace& place) {
  const std::string name = path.filename().string();
  for (int n = 1; n <= kNameTries; ++n) {
    const fs::path target = place.dir / nth_name(name, n, true);
    if (taken(target)) continue;
    if (::rename(path.c_str(), target.c_str()) != 0) trash_failed(path, reason_of(errno));
    return;
  }
  trash_failed(path, "ごみ箱に同じ名前のものが多すぎます");
}

// `path` with the links of the folders that hold it resolved (the item
// itself is not followed): the drive it really lies on, the top of that
// drive and the place its .trashinfo names are all read from here, so an
// output folder reached through a link to another drive trashes at that
// drive's top, where a file manager looks. As it was when the folder that
// holds it cannot be resolved: the move then fails on its own.
fs::path with_real_folders(const fs::path& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.parent_path().c_str(), nullptr), &std::free);
  return real ? fs::path(real.get()) / path.filename() : path;
}

}  // namespace

bool has_trash(const fs::path& path) {
  try {
    return trash_for(with_real_folders(fs::absolute(path).lexically_normal()), false).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

void move_to_trash(const fs::path& given) {
  const fs::path normal = fs::absolute(given).lexically_normal();
  if (!normal.has_filename()) trash_failed(given, "ファイルやフォルダの名前がありません");
  const fs::path path = with_real_folders(normal);
  std::optional<TrashPlace> place;
  try {
    place = trash_for(path, true);
  } catch (const fs::filesystem_error& e) {
    trash_failed(path, reason_of(e.code().value()));
  }
  if (!device_of(path)) trash_failed(path, reason_of(ENOENT));
  if (!place) trash_failed(path, "このドライブにはごみ箱がありません");
  if (place->with_info) move_with_info(path, *place);
  else move_by_name(path, *place);
}

void remove_for_good(const fs::path& path) {
  // std::filesystem removes a link itself and never walks into one here.
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  else fs::remove_all(path, ec);
  if (ec) throw std::runtime_error("削除できません: " + path_utf8(path) + "（" + reason_of(ec.value()) + "）");
}

}  // namespace mirune
