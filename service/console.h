// Serving from a terminal: the console entry `mirune-server`, and the accept
// loop run on the calling thread until the terminal's interrupt (Ctrl+C),
// which the application also uses when no window can be shown.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "http/http_server.h"

namespace mirune {

// The first port: the whole number after the first "--port", else PORT.
// Throws with a readable message when "--port" is last or not followed by a
// port number.
int first_port(const std::vector<std::string>& args);

// Checks the arguments against what a program understands: `flags` stand
// alone, `valued` take the next argument with them. --help or -h prints
// `usage` on standard output and gives 0; anything else not understood is
// named with `usage` on the standard error stream and gives 2; nothing when
// the program may go on. macOS's "-psn_…" argument of a Finder start passes.
std::optional<int> check_arguments(const std::vector<std::string>& args, const std::vector<std::string>& flags,
                                   const std::vector<std::string>& valued, const std::string& usage);

// Runs server.serve_forever() here until Ctrl+C, then returns. Call once.
void serve_until_interrupted(HttpServer& server);

// Opens the page of `port` in the browser 0.8 s from now, on its own thread.
void open_browser_later(int port);

// Starts one quota refresh on its own thread.
void refresh_quota_in_background();

// The console entry (arguments without the program's path); the exit code.
int run_console(const std::vector<std::string>& args);

}  // namespace mirune
