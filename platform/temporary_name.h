// The temporary file a whole-file write goes through (replace_file.h), as
// both halves name it and fail: shared so that the two never differ.
#pragma once

#include <filesystem>
#include <string>

namespace mirune {

// ".<target name>.<process>-<n>.tmp" beside the target: hidden, new on every
// call within this process, and ending in .tmp so that nothing reads it as
// a picture or a recipe.
std::filesystem::path temporary_beside(const std::filesystem::path& target);

// Throws "ファイルを書けません: <path>（<reason>）".
[[noreturn]] void write_failed(const std::filesystem::path& target, const std::string& reason);

}  // namespace mirune
