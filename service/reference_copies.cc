/*
 * Copies each reference picture from below the output folder it lies in into the job's own
 * temporary folder, under a new name built from its position and its lowercased extension.
 * below_a_root splits a full path into its last two names and looks for a used root that rebuilds
 * exactly that path; the constructor hands root and names to copy_file_below and keeps the copies'
 * paths in input order.
 */
#include "service/reference_copies.h"

#include <filesystem>
#include <stdexcept>

#include "common/files.h"
#include "common/text.h"
#include "service/settings.h"

namespace mirune {
namespace fs = std::filesystem;

namespace {

const char kWhat[] = "元の画像";

// The output folder `ref` lies in as <root>/<folder>/<file>, and those two names.
struct Below {
  fs::path root;
  std::vector<std::string> names;
};

// A ref is accepted only if some used root rebuilds it to the very same text: "/out/a/b.png" gives
// names {"a", "b.png"} and matches root "/out", while a ref nested deeper, or under no used root,
// matches none and throws.
Below below_a_root(const std::string& ref) {
  const fs::path path = utf8_path(ref);
  Below below{{}, {path_utf8(path.parent_path().filename()), path_utf8(path.filename())}};
  for (const fs::path& root : used_roots()) {
    if (path_utf8(root / utf8_path(below.names[0]) / utf8_path(below.names[1])) == ref) {
      below.root = root;
      return below;
    }
  }
  throw std::runtime_error(std::string(kWhat) + "が保存先のフォルダにありません：" + ref);
}

}  // namespace

ReferenceCopies::ReferenceCopies(const std::vector<std::string>& refs) : folder_("mirune-refs-") {
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const Below below = below_a_root(refs[i]);
    const std::string extension = lower(path_utf8(utf8_path(below.names[1]).extension()));
    // Copies are named by position, so the third ref "Pic.PNG" becomes "ref3.png", and two refs
    // with the same file name from different folders cannot collide.
    const fs::path copy = folder_.path() / utf8_path("ref" + std::to_string(i + 1) + extension);
    copy_file_below(below.root, below.names, copy, kWhat);
    paths_.push_back(path_utf8(copy));
  }
}

}  // namespace mirune
