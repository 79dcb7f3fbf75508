// Reading a file that a request names below a root folder, so that nothing
// outside the root is ever served: no component below the root may be a link
// (a symbolic link, or a junction on Windows), the file is opened once and
// its bytes come from that same open file, and only a regular file is read.
// The root itself is trusted and may be reached through links. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace mirune {

// A regular file held open to be read in pieces from the start (open_file_below),
// so that a reader never holds more of it than one piece. Closed when destroyed.
class OpenFile {
 public:
  using Native = std::intptr_t;  // a file descriptor, or a HANDLE on Windows

  OpenFile(Native handle, unsigned long long size) : handle_(handle), size_(size) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // The size when the file was opened: a reader promises this many bytes.
  unsigned long long size() const { return size_; }

  // Reads on from where the last read ended: the count of bytes read into
  // `buffer`, 0 at the end of the file, -1 on a failure.
  long read_some(char* buffer, std::size_t size);

 private:
  Native handle_;
  unsigned long long size_;
};

struct FileBelow {
  // kTooLarge: a regular file above the reader's limit; nothing of it is read.
  enum class Kind { kNothing, kFile, kFolder, kTooLarge };
  Kind kind = Kind::kNothing;
  std::string bytes;  // the file's content when kind is kFile (read_file_below only)
  std::shared_ptr<OpenFile> file;  // the open file when kind is kFile (open_file_below only)
  unsigned long long size = 0;  // the file's size in bytes when kind is kFile
  long long modified_ns = 0;    // its last change, in nanoseconds of the system's file clock
};

// What root/names[0]/names[1]/... is. Each name is one plain component:
// an empty name, ".", "..", a name holding a path separator or a NUL, a
// link, something neither file nor folder, or anything that cannot be opened
// or read gives kNothing. No names: the root itself. A file of more than
// `max_bytes` bytes, or one that grows past them while it is read, gives
// kTooLarge: a reader never holds more than it asked for.
inline constexpr std::size_t kNoSizeLimit = std::numeric_limits<std::size_t>::max();
FileBelow read_file_below(const std::filesystem::path& root, const std::vector<std::string>& names,
                          std::size_t max_bytes = kNoSizeLimit);

// The same walk without reading: kind, size and time of change only.
FileBelow stat_file_below(const std::filesystem::path& root, const std::vector<std::string>& names);

// The same walk, a regular file left open (`file`) to be read in pieces
// instead of read whole; a folder gives kFolder with nothing open. Opening
// never waits (a FIFO put below the root is refused, not waited on).
FileBelow open_file_below(const std::filesystem::path& root, const std::vector<std::string>& names);

}  // namespace mirune
