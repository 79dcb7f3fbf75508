// Reading a file below a root whole: the walk of open_file_below (one half
// per system), then the open file read in pieces up to the reader's limit.
#include "platform/file_below.h"

namespace mirune {

FileBelow read_file_below(const std::filesystem::path& root, const std::vector<std::string>& names,
                          std::size_t max_bytes) {
  FileBelow out = open_file_below(root, names);
  const std::shared_ptr<OpenFile> file = std::move(out.file);
  if (out.kind != FileBelow::Kind::kFile) return out;
  if (out.size > max_bytes) {
    out.kind = FileBelow::Kind::kTooLarge;
    return out;
  }
  out.bytes.reserve(static_cast<std::size_t>(out.size));
  char piece[65536];
  for (;;) {
    const long n = file->read_some(piece, sizeof piece);
    if (n < 0) return {};
    if (n == 0) return out;
    if (static_cast<std::size_t>(n) > max_bytes - out.bytes.size()) {
      out.kind = FileBelow::Kind::kTooLarge;  // it grew while it was read
      out.bytes = std::string();
      return out;
    }
    out.bytes.append(piece, static_cast<std::size_t>(n));
  }
}

}  // namespace mirune
