// Writing a file whole or not at all: every file the program writes into a
// folder the user can see (settings, recipes, records, marks, pictures, small
// pictures) goes through here, so that a full disk, a crash or a link
// planted beside the target never leaves a half-written file or writes
// anywhere else. Thread-safe.
#pragma once

#include <filesystem>
#include <string_view>

namespace mirune {

// Makes `bytes` the content of `target`: a new temporary file is created
// exclusively in the target's folder (never through a link, under a name no
// one else can have chosen), written, flushed to the disk and renamed over
// the target. A link or other non-file at the target is replaced, not
// followed. On failure the temporary file is removed, the target keeps what
// it held, and std::runtime_error says in Japanese what failed and why:
// "ファイルを書けません: <path>（<reason>）".
void replace_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace mirune
