#include "gui/folder_dialog.h"

#include <cstdio>

#include "gui/folder_picker.h"
#include "platform/env.h"

namespace mirune {

int run_inline_tool(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "choose_folder") return 2;
  const std::string start = args.size() > 1 ? args[1] : path_utf8(home_dir());
  const FolderAnswer answer = pick_folder(start);
  if (answer.kind == FolderAnswer::Kind::kFailed) {
    // Nothing on standard output: the parent tells a broken dialog from a
    // cancel by the missing line end.
    std::fprintf(stderr, "%s\n", answer.text.c_str());
    std::fflush(stderr);
    return 1;
  }
  const std::string line = (answer.kind == FolderAnswer::Kind::kChosen ? answer.text : std::string()) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace mirune
