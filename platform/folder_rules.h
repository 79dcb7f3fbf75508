// What a folder path must be to become the output folder where it is made:
// a full path, names and characters the file system takes, short enough for
// the results below it, on a drive that is there. The rules are text alone,
// with the platform's kind a parameter, so that Windows' are tested anywhere;
// only whether a drive or share exists asks the system. Thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace mirune {

// The longest output folder on Windows, in UTF-16 units (the message says
// characters: they are the same but for the rare character beyond the BMP,
// which Windows counts twice). MAX_PATH (259) less the deepest path a result
// makes below it: a separator, the folder's stamp "yymmdd-hhmmss_" (14), at
// least 13 characters of the character's name, the longest task word
// "_表情シート" (6), the room the result folder keeps for a number and the
// trash's names (20) and the temporary twin of character_db.yaml (55).
// service/settings_test.cc holds this against results/' own arithmetic.
inline constexpr std::size_t MAX_WINDOWS_OUT_FOLDER = 150;

// A full path of this system's kind, for the hint beside a typed folder.
inline constexpr std::string_view EXAMPLE_OUT_FOLDER = IS_WIN   ? "C:\\Users\\you\\Pictures\\ミルネ"
                                                       : IS_MAC ? "/Users/you/Pictures/ミルネ"
                                                                : "/home/you/Pictures/ミルネ";

struct FolderRules {
  bool windows = IS_WIN;
  // Whether a drive ("D:") or network share ("\\server\share") is there; by
  // default the system's answer (always yes where there are no drives).
  bool (*root_exists)(const std::string& root) = nullptr;
};

struct OutFolder {
  std::string folder;   // as it will be made, stored and shown; empty when refused
  std::string problem;  // why it is refused, in Japanese; empty when accepted
};

// The output folder `typed` names (a leading "~" already expanded), in the
// form the system shows and makes it, or why it cannot be one:
// - everywhere: no control character, a full path; repeated separators and
//   "." parts dropped;
// - on Windows besides: a drive ("C:\…") or a network share ("\\server\share\…"),
//   also behind "\\?\" or "\\?\UNC\", which is taken off (the rules below
//   already keep what the prefix would let through); "/" written as "\";
//   ".." taken out as Windows does; the trailing dots and spaces of each name
//   dropped, as Windows drops them when it makes the folder; reserved device
//   names (CON, nul.txt, COM1, …) and the characters < > : " | ? * refused; at
//   most MAX_WINDOWS_OUT_FOLDER units; the drive or share there.
OutFolder check_out_folder(std::string_view typed, const FolderRules& rules = {});

// Whether `path` is a network path ("\\server\share\…") on Windows, which
// MinGW's std::filesystem takes for a folder of the current drive.
bool network_path_on_windows(const std::filesystem::path& path);

// `path` absolute with its links followed as far as it exists
// (std::filesystem::weakly_canonical), or as it stands when that fails. A
// network path on Windows stays as it is: MinGW's std::filesystem takes
// "\\server\share" for a folder of the current drive.
std::filesystem::path full_path(const std::filesystem::path& path);

// The system's answer for FolderRules::root_exists: GetFileAttributesW on the
// root on Windows; true elsewhere.
bool folder_root_exists(const std::string& root);

}  // namespace mirune
