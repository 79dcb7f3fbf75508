// The system's trash, where a removed folder can still be taken back, and
// removal for good where a drive has no trash. Freedesktop.org's home trash
// (or the trash at the top of the folder's own drive) on Linux, ~/.Trash on
// macOS, the Recycle Bin on Windows. Nothing here follows a link: a link is
// moved or removed itself, never what it points at. Thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>

namespace mirune {

// Whether `path` would go to a trash on its own drive: one is there or can
// be made there. A trash on another drive would copy the whole folder, so it
// does not count.
bool has_trash(const std::filesystem::path& path);

// The most the trash adds to an item's name: its number there (".1000", or
// " 1000" on macOS) and ".trashinfo" for the info file of the same name. An
// item's name must leave this much room below 255 bytes.
inline constexpr size_t TRASH_NAME_EXTRA = 5 + 10;

// Moves the file or folder `path` (not followed when it is a link) into the
// trash of its drive, under a name no other item there has. Throws
// std::runtime_error with a Japanese message when there is no such trash or
// the move fails; `path` is then where it was.
void move_to_trash(const std::filesystem::path& path);

// Removes `path` and, for a folder, everything in it, without following any
// link inside (a link is removed, its target kept). Throws
// std::runtime_error with a Japanese message when something cannot be removed.
void remove_for_good(const std::filesystem::path& path);

}  // namespace mirune
