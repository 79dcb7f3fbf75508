// Reading a file that a request names below a root folder, so that nothing
// outside the root is ever served: no component below the root may be a link
// (a symbolic link, or a junction on Windows), the file is opened once and
// its bytes come from that same open file, and only a regular file is read.
// The root itself is trusted and may be reached through links. Thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mirune {

struct FileBelow {
  enum class Kind { kNothing, kFile, kFolder };
  Kind kind = Kind::kNothing;
  std::string bytes;  // the file's content when kind is kFile (not for stat_file_below)
  unsigned long long size = 0;  // the file's size in bytes when kind is kFile
  long long modified_ns = 0;    // its last change, in nanoseconds of the system's file clock
};

// What root/names[0]/names[1]/... is. Each name is one plain component:
// an empty name, ".", "..", a name holding a path separator or a NUL, a
// link, something neither file nor folder, or anything that cannot be opened
// or read gives kNothing. No names: the root itself.
FileBelow read_file_below(const std::filesystem::path& root, const std::vector<std::string>& names);

// The same walk without reading: kind, size and time of change only.
FileBelow stat_file_below(const std::filesystem::path& root, const std::vector<std::string>& names);

}  // namespace mirune
