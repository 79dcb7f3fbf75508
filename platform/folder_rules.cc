// The folder rules as text. A path is taken apart into its root (POSIX "/",
// a drive "C:", a share "\\server\share") and its folder names, each name
// checked and cleaned on its own, and the whole put together again in the
// system's own form; the first problem from the left is the one reported.
#include "platform/folder_rules.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

#include "common/files.h"
#include "common/text.h"

namespace mirune {
namespace {

constexpr char FULL_PATH_MESSAGE[] = "保存先はフルパスで指定してください";
constexpr char CONTROL_CHARACTER_MESSAGE[] =
    "フォルダの名前に使えない文字（改行などの制御文字）が入っています。フォルダを選び直してください";
constexpr char OTHER_ROOT_MESSAGE[] =
    "保存先は C:\\… のようなドライブか、\\\\サーバー\\共有\\… のようなネットワークの場所から始まるフルパスで"
    "指定してください";
constexpr std::string_view FORBIDDEN_CHARACTERS = "<>:\"|?*";

// A NUL would cut the path short for the system, and a line break is no
// part of any folder's name.
bool has_control_character(std::string_view path) {
  return std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool starts_with_ignoring_case(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && lower(text.substr(0, start.size())) == lower(start);
}

bool is_drive(std::string_view text) {
  return text.size() == 2 && text[1] == ':' && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// The device names Windows keeps in every folder: a file or folder named so,
// with any extension, opens the device instead.
bool reserved_on_windows(std::string_view name) {
  static const std::vector<std::string> reserved = [] {
    std::vector<std::string> names = {"con", "prn", "aux", "nul"};
    for (const char* port : {"com", "lpt"}) {
      for (const char* digit : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "¹", "²", "³"})
        names.push_back(std::string(port) + digit);
    }
    return names;
  }();
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  return std::find(reserved.begin(), reserved.end(), lower(base)) != reserved.end();
}

std::string length_message(size_t units) {
  return "保存先のパスが長すぎます（" + std::to_string(units) + " 文字）。Windows では " +
         std::to_string(MAX_WINDOWS_OUT_FOLDER) + " 文字までにしてください";
}

std::string missing_root_message(const std::string& root) {
  if (is_drive(root)) return "ドライブ " + root + " が見つかりません。ドライブをつなぐか、別の保存先を選んでください";
  return "ネットワークの場所 " + root + " が見つかりません。つながっているか確かめるか、別の保存先を選んでください";
}

OutFolder refused(std::string problem) { return {"", std::move(problem)}; }

OutFolder posix_folder(std::string_view typed) {
  if (typed.empty() || typed.front() != '/') return refused(FULL_PATH_MESSAGE);
  std::string folder;
  for (std::string_view name : split(typed, '/')) {
    if (name.empty() || name == ".") continue;
    folder += '/';
    folder += name;
  }
  return {folder.empty() ? "/" : folder, ""};
}

// A Windows path's root and what follows it, with "\" as the one separator.
struct WindowsStart {
  std::string root;       // "C:" or "\\server\share"; empty when not a full path
  std::string_view rest;  // the folder names below the root
  std::string problem;
};

// "X:\" at the start: a drive's root.
bool drive_start(std::string_view path) { return path.size() >= 3 && is_drive(path.substr(0, 2)) && path[2] == '\\'; }

WindowsStart windows_start(std::string_view path) {
  bool share = false;
  // "\\?\" asks Windows to take the rest as it is, "\\.\" names it in the
  // device space: below a drive or a share both name the usual folder.
  if (path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\")) {
    path.remove_prefix(4);
    share = starts_with_ignoring_case(path, "UNC\\");
    if (share) path.remove_prefix(4);
    else if (!drive_start(path)) return {"", {}, OTHER_ROOT_MESSAGE};
  } else if (path.starts_with("\\\\")) {
    share = true;
    path.remove_prefix(2);
  }
  if (!share) {
    if (!drive_start(path)) return {"", {}, FULL_PATH_MESSAGE};
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    return {std::string(1, letter) + ":", path.substr(3), ""};
  }
  // "server\share" first, then the folders.
  std::vector<std::string_view> names;
  for (std::string_view name : split(path, '\\')) {
    if (names.size() == 2) break;
    if (!name.empty()) names.push_back(name);
  }
  if (names.size() < 2) return {"", {}, FULL_PATH_MESSAGE};
  const size_t rest = static_cast<size_t>(names[1].data() + names[1].size() - path.data());
  return {"\\\\" + std::string(names[0]) + "\\" + std::string(names[1]), path.substr(rest), ""};
}

std::string forbidden_message(std::string_view name) {
  return "フォルダの名前に使えない文字（* ? \" < > | :）が入っています：「" + std::string(name) +
         "」。その文字を除いてください";
}

// A folder name as Windows makes it: without the dots and spaces it ends in.
std::string_view made_name(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return name;
}

// Why Windows cannot make a folder named `name`; empty when it can.
std::string windows_name_problem(std::string_view name) {
  if (name.find_first_of(FORBIDDEN_CHARACTERS) != std::string_view::npos) return forbidden_message(name);
  const std::string quoted = "「" + std::string(name) + "」";
  if (made_name(name).empty()) return quoted + "は点と空白だけなので、Windows ではフォルダの名前に使えません。別の名前にしてください";
  if (reserved_on_windows(made_name(name)))
    return quoted + "は Windows が予約している名前なので、フォルダの名前に使えません。別の名前にしてください";
  return "";
}

OutFolder windows_folder(std::string_view typed, const FolderRules& rules) {
  std::string path(typed);
  std::replace(path.begin(), path.end(), '/', '\\');
  const WindowsStart start = windows_start(path);
  if (start.root.empty()) return refused(start.problem);
  if (start.root.starts_with("\\\\")) {
    // The server's and the share's names go to the network as they are.
    const std::string_view names = std::string_view(start.root).substr(2);
    if (names.find_first_of(FORBIDDEN_CHARACTERS) != std::string_view::npos) return refused(forbidden_message(names));
  }
  std::vector<std::string_view> names;
  for (std::string_view name : split(start.rest, '\\')) {
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    if (std::string problem = windows_name_problem(name); !problem.empty()) return refused(problem);
    names.push_back(made_name(name));
  }
  std::string folder = start.root;
  for (std::string_view name : names) (folder += '\\') += name;
  if (names.empty() && is_drive(folder)) folder += '\\';
  if (const size_t units = utf16_length(folder); units > MAX_WINDOWS_OUT_FOLDER) return refused(length_message(units));
  if (!(rules.root_exists ? rules.root_exists : folder_root_exists)(start.root))
    return refused(missing_root_message(start.root));
  return {folder, ""};
}

}  // namespace

bool network_path_on_windows(const std::filesystem::path& path) {
  if (!IS_WIN) return false;
  const std::string text = path_utf8(path);
  return text.size() > 2 && (text[0] == '\\' || text[0] == '/') && (text[1] == '\\' || text[1] == '/');
}

OutFolder check_out_folder(std::string_view typed, const FolderRules& rules) {
  if (has_control_character(typed)) return refused(CONTROL_CHARACTER_MESSAGE);
  return rules.windows ? windows_folder(typed, rules) : posix_folder(typed);
}

std::filesystem::path full_path(const std::filesystem::path& path) {
  if (network_path_on_windows(path)) return path;
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  std::filesystem::path out = std::filesystem::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : out;
}

}  // namespace mirune
