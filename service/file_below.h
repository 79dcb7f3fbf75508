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
  std::string bytes;  // the file's content when kind is kFile
};

// What root/names[0]/names[1]/... is. Each name is one plain component:
// an empty name, ".", "..", a name holding a path separator or a NUL, a
// link, something neither file nor folder, or anything that cannot be opened
// or read gives kNothing. No names: the root itself.
FileBelow read_file_below(const std::filesystem::path& root, const std::vector<std::string>& names);

}  // namespace mirune
