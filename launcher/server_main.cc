// mirune-server: the service alone in a terminal (see service/console.h).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/folder_dialog.h"
#include "platform/env.h"
#include "platform/interrupt.h"
#include "service/console.h"

int main(int argc, char** argv) {
  mirune::ignore_broken_pipes();  // a closed terminal or pipe must not end the service
  const std::vector<std::string> args = mirune::program_args(argc, argv);
  int code = 0;
  if (!args.empty() && args[0] == "--run") {
    // The folder dialog of /api/settings/choose runs in a second process of
    // the executable that serves (service/chooser.h), so this one shows it too.
    mirune::setup_path();
    code = mirune::run_inline_tool({args.begin() + 1, args.end()});
  } else {
    code = mirune::run_console(args);
  }
  // Connection, job and refresh threads are not waited for: they end with the process.
  std::fflush(nullptr);
  std::_Exit(code);
}
