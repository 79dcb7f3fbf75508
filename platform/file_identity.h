// What a file or folder is, apart from the names it is reached by: its drive
// and its number on that drive. Two paths name the same folder exactly when
// their identities are equal, whatever links lie on either path, so a folder
// in use is recognised however a request spells it. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace mirune {

struct FileIdentity {
  std::uint64_t device = 0;  // the drive (st_dev; the volume's serial number on Windows)
  std::uint64_t index = 0;   // its number there (st_ino; the file index on Windows)
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of what `path` reaches, links followed; nothing when nothing
// is there or it cannot be asked.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The identities of what `path` reaches and of every folder that holds it,
// as its links resolve (the real folders, not those spelled in `path`),
// nearest first up to the top of the file system; empty when `path` reaches
// nothing.
std::vector<FileIdentity> identities_up_from(const std::filesystem::path& path);

}  // namespace mirune
