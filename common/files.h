// Paths as UTF-8 text and whole-file reading: the small file-system pieces
// that every folder needs, with messages a user can read. Thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirune {

// Every path the program shows or stores is UTF-8 text, whatever the system's
// own path encoding (UTF-16 on Windows).
std::filesystem::path utf8_path(std::string_view text);
std::string path_utf8(const std::filesystem::path& p);

// The whole file as bytes; fails with "ファイルを読めません: <path>".
std::string read_file(const std::filesystem::path& path);

// The whole file as bytes, or nothing when it cannot be opened or read.
std::optional<std::string> try_read_file(const std::filesystem::path& path);

}  // namespace mirune
