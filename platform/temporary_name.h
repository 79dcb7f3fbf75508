// The temporary file a whole-file write goes through (replace_file.h), as
// both halves name it and fail: shared so that the two never differ.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace mirune {

// ".<target name>.<process>-<n>.tmp" beside the target: hidden, new on every
// call within this process, and ending in .tmp so that nothing reads it as
// a picture or a recipe.
std::filesystem::path temporary_beside(const std::filesystem::path& target);

// The most that name is longer than the target's own: ".", "." and "-" with
// a 32-bit process id and a 64-bit count, ".tmp" (ASCII: bytes and UTF-16
// units alike). A target's name must leave this much room below 255 bytes.
inline constexpr size_t TEMPORARY_NAME_EXTRA = 1 + 1 + 10 + 1 + 20 + 4;

// Throws "ファイルを書けません: <path>（<reason>）".
[[noreturn]] void write_failed(const std::filesystem::path& target, const std::string& reason);

}  // namespace mirune
