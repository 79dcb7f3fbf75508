// The environment layer. Everything here is fixed at start or guarded as a
// once-only step; after setup_path has run, callers only read.
#include "platform/env.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>

#include "common/text.h"
#include "platform/known_folder.h"
#include "platform/process.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#else
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
extern char** environ;
#endif

namespace mirune {
namespace {

#if defined(_WIN32)
constexpr char kListSeparator = ';';

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}
#else
constexpr char kListSeparator = ':';
#endif

// The resource root of the packaged application, from the executable's place.
fs::path packaged_root() {
  const fs::path exe = utf8_path(self_executable());
  const fs::path dir = exe.parent_path();
  if (IS_MAC) return (dir.parent_path() / "Resources").lexically_normal();
  if (IS_WIN) return dir;
  return (dir / ".." / "share" / "mirune").lexically_normal();
}

fs::path initial_src() {
  if (FROZEN) return packaged_root();
  // The development run reads the source tree; tests of whole executables
  // point it at a scratch copy so that nothing is written into the tree.
  if (auto dev = get_env("MIRUNE_SOURCE_ROOT"); dev && !dev->empty()) return utf8_path(*dev);
  return utf8_path(MIRUNE_SOURCE_DIR);
}

fs::path& src_root() {
  static fs::path root = initial_src();
  return root;
}

// Joins Windows path pieces; an empty piece (an unset variable) adds no separator.
std::string win_join(std::vector<std::string> parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
    out += part;
  }
  return out;
}

std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(kListSeparator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The subdirectories `<base>/*/<tail>` that exist, in descending text order.
std::vector<std::string> glob_versions(const fs::path& base, const fs::path& tail) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_utf8(it->path().filename());
    if (name.empty() || name[0] == '.') continue;
    const fs::path candidate = it->path() / tail;
    if (fs::exists(candidate, ec)) found.push_back(path_utf8(candidate));
  }
  std::sort(found.begin(), found.end(), std::greater<>());
  return found;
}

bool is_directory(const std::string& entry) {
  std::error_code ec;
  return fs::is_directory(utf8_path(entry), ec);
}

bool is_executable_file(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return false;
#if defined(_WIN32)
  return true;
#else
  return ::access(p.c_str(), X_OK) == 0;
#endif
}

// The names that count as `name` in the command search: with PATHEXT on Windows.
std::vector<std::string> command_names(const std::string& name) {
  if (!IS_WIN) return {name};
  std::string pathext = get_env("PATHEXT").value_or("");
  if (pathext.empty()) pathext = ".COM;.EXE;.BAT;.CMD;.VBS;.JS;.WS;.MSC";
  std::vector<std::string> names;
  const std::string lower_name = lower(name);
  bool has_ext = false;
  for (size_t start = 0; start <= pathext.size();) {
    size_t end = pathext.find(';', start);
    if (end == std::string::npos) end = pathext.size();
    const std::string ext = pathext.substr(start, end - start);
    if (!ext.empty()) {
      const std::string lext = lower(ext);
      if (lower_name.size() >= lext.size() &&
          lower_name.compare(lower_name.size() - lext.size(), lext.size(), lext) == 0)
        has_ext = true;
      names.push_back(name + ext);
    }
    start = end + 1;
  }
  if (has_ext) names.insert(names.begin(), name);
  return names;
}

std::once_flag path_once;

}  // namespace

const fs::path& SRC() { return src_root(); }
void set_src(const fs::path& root) { src_root() = root; }

std::optional<std::string> get_env(const std::string& name) {
#if defined(_WIN32)
  const wchar_t* v = _wgetenv(widen(name).c_str());
  if (!v) return std::nullopt;
  return narrow(v);
#else
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
#endif
}

void set_env(const std::string& name, const std::string& value) {
#if defined(_WIN32)
  _wputenv_s(widen(name).c_str(), widen(value).c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

std::vector<std::string> program_args(int argc, char** argv) {
  std::vector<std::string> args;
#if defined(_WIN32)
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) args.push_back(narrow(wide[i]));
    LocalFree(wide);
    return args;
  }
#endif
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

fs::path home_dir() {
#if defined(_WIN32)
  if (auto profile = get_env("USERPROFILE"); profile && !profile->empty()) return utf8_path(*profile);
  return utf8_path(get_env("HOMEDRIVE").value_or("") + get_env("HOMEPATH").value_or(""));
#else
  if (auto home = get_env("HOME"); home && !home->empty()) return utf8_path(*home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return fs::path("/");
#endif
}

fs::path expand_home(const std::string& text) {
  const bool leading_tilde =
      !text.empty() && text[0] == '~' && (text.size() == 1 || text[1] == '/' || (IS_WIN && text[1] == '\\'));
  if (!leading_tilde) return utf8_path(text);
  std::string rest = text.substr(1);
  while (!rest.empty() && (rest[0] == '/' || (IS_WIN && rest[0] == '\\'))) rest.erase(0, 1);
  fs::path out = home_dir();
  if (!rest.empty()) out /= utf8_path(rest);
  return out.make_preferred();
}

const std::vector<std::string>& TOOL_DIRS() {
  static const std::vector<std::string> dirs = [] {
    std::vector<std::string> d = {"~/.local/bin", "~/.npm-global/bin", "~/.volta/bin", "~/.bun/bin"};
    // On Windows the POSIX system folders would mean C:\opt\homebrew\bin and
    // C:\usr\local\bin, which any local user may create and fill with a
    // codex.cmd of their own: only folders of the user's own profile and
    // Windows' install folders are searched there.
    if (!IS_WIN) {
      d.push_back("/opt/homebrew/bin");
      d.push_back("/usr/local/bin");
    } else {
      const std::string appdata = get_env("APPDATA").value_or("");
      const std::string local = get_env("LOCALAPPDATA").value_or("");
      d.push_back(win_join({appdata, "npm"}));
      d.push_back(win_join({local, "Programs", "nodejs"}));
      d.push_back("C:\\Program Files\\nodejs");
      d.push_back("~/.local/bin");
      d.push_back(win_join({local, "Volta", "bin"}));
      d.push_back(win_join({local, "Programs", "OpenAI", "Codex", "bin"}));
      d.push_back(win_join({local, "agy", "bin"}));
    }
    return d;
  }();
  return dirs;
}

fs::path support_dir() {
  fs::path dir;
  if (FROZEN && IS_MAC) {
    dir = home_dir() / "Library" / "Application Support" / utf8_path(APP_NAME);
  } else if (FROZEN) {
    // Windows' roaming data folder where the shell names one, else APPDATA.
    fs::path base = known_folder(KnownFolder::kRoamingAppData).value_or(fs::path());
    if (base.empty()) {
      const auto appdata = get_env("APPDATA");
      base = appdata ? utf8_path(*appdata) : home_dir();
    }
    dir = base / utf8_path(APP_NAME);
  } else {
    dir = SRC() / "app";
  }
  fs::create_directories(dir);  // a failure (with the system's message) goes to the caller
  return dir;
}

fs::path cache_dir() {
  // A cache is made again on each machine and must not travel with a roaming
  // profile: on Windows the local data folder; elsewhere, and in the
  // development run, the support folder.
  const auto local = FROZEN ? known_folder(KnownFolder::kLocalAppData) : std::nullopt;
  if (!local) return support_dir();
  const fs::path dir = *local / utf8_path(APP_NAME);
  fs::create_directories(dir);
  return dir;
}

fs::path settings_file() { return support_dir() / "settings.json"; }

fs::path documents_dir() { return known_folder(KnownFolder::kDocuments).value_or(home_dir() / "Documents"); }

fs::path default_out_dir() {
  if (FROZEN) return documents_dir() / utf8_path(APP_NAME) / utf8_path("作ったキャラ");
  return SRC() / utf8_path("作ったキャラ");
}

std::vector<std::string> path_candidates() {
  std::vector<std::string> out;
  for (const auto& dir : TOOL_DIRS()) {
    if (!dir.empty()) out.push_back(path_utf8(expand_home(dir)));
  }
  const fs::path home = home_dir();
  for (auto& d : glob_versions(home / ".nvm" / "versions" / "node", "bin")) out.push_back(d);
  for (auto& d : glob_versions(home / ".fnm" / "node-versions", fs::path("installation") / "bin"))
    out.push_back(d);
  return out;
}

std::vector<std::string> login_shell_dirs(const std::string& output) {
  const std::string text = trim(output);
  if (text.empty()) return {};
  const size_t nl = text.find_last_of('\n');
  std::string last = nl == std::string::npos ? text : text.substr(nl + 1);
  if (!last.empty() && last.back() == '\r') last.pop_back();
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= last.size()) {
    size_t end = last.find(':', start);
    if (end == std::string::npos) end = last.size();
    if (end > start) out.push_back(last.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<std::string> merge_path(const std::vector<std::string>& current,
                                    const std::vector<std::string>& candidates) {
  std::vector<std::string> kept;
  std::set<std::string> seen;
  auto consider = [&](const std::string& entry) {
    if (entry.empty() || seen.count(entry)) return;
    seen.insert(entry);
    if (is_directory(entry)) kept.push_back(entry);
  };
  for (const auto& e : current) consider(e);
  for (const auto& e : candidates) consider(e);
  return kept;
}

void setup_path() {
  // call_once makes a second caller wait until the first has finished
  // widening PATH; a failure part-way is never retried (the flag is spent).
  std::call_once(path_once, [] {
    std::vector<std::string> candidates;
    try {
      candidates = path_candidates();
      if (IS_MAC) {
        try {
          ProcessOptions opts;
          opts.argv = {"/bin/zsh", "-l", "-c", "echo $PATH"};
          opts.timeout_seconds = 8;
          const ProcessResult r = run_process(opts);
          if (r.exit_code == 0) {
            for (auto& d : login_shell_dirs(r.out)) candidates.push_back(d);
          }
        } catch (const std::exception&) {
          // No login shell, a time-out or a failure: nothing is added.
        }
      }
      const auto current = split_list(get_env("PATH").value_or(""));
      std::string joined;
      for (const auto& entry : merge_path(current, candidates)) {
        if (!joined.empty()) joined += kListSeparator;
        joined += entry;
      }
      set_env("PATH", joined);
    } catch (const std::exception&) {
      // PATH stays as it was; the step is not retried.
    }
  });
}

std::optional<std::string> find_tool(const std::string& name) {
  setup_path();
  if (name.empty()) return std::nullopt;
  const auto names = command_names(name);
  for (const auto& dir : split_list(get_env("PATH").value_or(""))) {
    for (const auto& n : names) {
      const fs::path candidate = utf8_path(dir) / utf8_path(n);
      if (is_executable_file(candidate)) return path_utf8(candidate);
    }
  }
  return std::nullopt;
}

std::string tool_path(const std::string& name) {
  const auto found = find_tool(name);
  return found ? *found : path_utf8(home_dir() / ".local" / "bin" / name);
}

Environment child_env() {
  setup_path();
  Environment env;
#if defined(_WIN32)
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
      const std::wstring_view entry(p);
      const size_t eq = entry.find(L'=', 1);  // "=C:=C:\..." entries start with '='
      if (eq == std::wstring_view::npos || entry[0] == L'=') continue;
      env[narrow(entry.substr(0, eq))] = narrow(entry.substr(eq + 1));
    }
    FreeEnvironmentStringsW(block);
  }
#else
  for (char** p = environ; p && *p; ++p) {
    const std::string_view entry(*p);
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
#endif
  // Windows names its variables without regard to letter case, as ephemeral()
  // reads them: a "mirune_ephemeral" the user set counts as present.
  const bool present = std::any_of(env.begin(), env.end(), [](const auto& entry) {
    return IS_WIN ? lower(entry.first) == "mirune_ephemeral" : entry.first == "MIRUNE_EPHEMERAL";
  });
  if (FROZEN && !present) env["MIRUNE_EPHEMERAL"] = "1";
  return env;
}

bool ephemeral() {
  const auto value = get_env("MIRUNE_EPHEMERAL");
  if (!value) return FROZEN;
  return !value->empty() && *value != "0";
}

unsigned hidden_window() { return IS_WIN ? 0x08000000u : 0u; }

}  // namespace mirune
