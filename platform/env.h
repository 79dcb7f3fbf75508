// The environment layer: where the resources, settings and results live
// (packaged application or source tree, per platform), how outside tools are
// found (a widened PATH), and what a child process gets. Constants are fixed
// at start; setup_path is once-only and safe under concurrent callers.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "common/json.h"

namespace mirune {

namespace fs = std::filesystem;

inline const std::string APP_NAME = "ミルネ";

// The packaged application (true) or the development run (false). Fixed when
// a program is linked: each program links one of the two build kinds
// (frozen_packaged.cc, frozen_development.cc), so that one build of the
// libraries serves the packaged programs and the tests alike.
extern const bool FROZEN;

#if defined(__APPLE__)
inline constexpr bool IS_MAC = true;
#else
inline constexpr bool IS_MAC = false;
#endif

#if defined(_WIN32)
inline constexpr bool IS_WIN = true;
#else
inline constexpr bool IS_WIN = false;
#endif

// The resource root: the source tree in the development run, the installed
// data folder of the packaged application (found from the executable).
const fs::path& SRC();

// Overrides the resource root (tests, and the packaged program once it has
// found itself). Call before any other thread starts.
void set_src(const fs::path& root);

// The extra tool directories, in order (Windows entries formed from the
// environment when first asked for).
const std::vector<std::string>& TOOL_DIRS();

fs::path home_dir();
fs::path support_dir();      // created when it returns
fs::path settings_file();    // support_dir() / "settings.json"
// Where caches live, created when it returns: the packaged program's local
// data folder on Windows (a cache must not roam), else support_dir().
fs::path cache_dir();
// The user's Documents: the folder the system names so (on Windows wherever
// OneDrive or a policy moved it), else ~/Documents.
fs::path documents_dir();
fs::path default_out_dir();  // not created here

void setup_path();
std::optional<std::string> find_tool(const std::string& name);
// Where an outside tool is run from: find_tool(name), else
// ~/.local/bin/<name> (its usual place, even when it is not there yet).
std::string tool_path(const std::string& name);

using Environment = std::map<std::string, std::string>;
Environment child_env();
bool ephemeral();

// Process-creation flags for a child: CREATE_NO_WINDOW on Windows, 0 elsewhere.
unsigned hidden_window();

// The command-line arguments after the program's path, as UTF-8 text (on
// Windows read from the wide command line, not the ANSI argv).
std::vector<std::string> program_args(int argc, char** argv);

// Reads an environment variable; nothing when it is not set.
std::optional<std::string> get_env(const std::string& name);

// Sets an environment variable of this process (and of the children it starts
// from now on). Not thread-safe against other readers of the environment. On
// Windows an empty value removes the variable: its C runtime keeps none empty.
void set_env(const std::string& name, const std::string& value);


// A leading "~" (alone or before a separator) replaced by the home folder.
fs::path expand_home(const std::string& text);

// The pieces of setup_path, open for tests: the candidate tool directories
// (TOOL_DIRS expanded, then nvm and fnm installations newest text first), the
// directories of a login shell's output (its last line), and the merge that
// keeps each existing directory once, current entries first.
std::vector<std::string> path_candidates();
std::vector<std::string> login_shell_dirs(const std::string& output);
std::vector<std::string> merge_path(const std::vector<std::string>& current,
                                    const std::vector<std::string>& candidates);

}  // namespace mirune
