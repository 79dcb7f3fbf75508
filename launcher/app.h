// The application's start: the command-line dispatch, the instance probe, the
// search of ten ports, the control window and quitting. Main thread only.
#pragma once

#include <string>
#include <vector>

namespace mirune {

// What the arguments ask for: the first argument "--run" wins, then
// "--selftest" anywhere, else the application.
enum class Command { kInlineTool, kSelftest, kApp };
Command choose_command(const std::vector<std::string>& args);

// The whole program behind `mirune` (arguments without the program's path);
// the exit code.
int launcher_main(const std::vector<std::string>& args);

// The application start; 0 after the window was closed or when an instance
// already serves, 1 when it cannot start or no port can be used.
int run_app(const std::vector<std::string>& args);

// True when an instance of this program already serves on `port` (its
// settings endpoint answers a JSON object with "out_dir" within 2 s).
bool _ours(int port);

// The control window's quit handler: stop the server, then destroy the window.
void quit_all();

}  // namespace mirune
