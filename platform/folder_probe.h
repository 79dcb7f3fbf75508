// Whether files can be made in a folder, found by trying rather than by
// reading permissions (a read-only mount, /proc, a share that refuses
// writes all look like folders): a small file is written there whole and
// removed again. Thread-safe.
#pragma once

#include <filesystem>
#include <string>

namespace mirune {

// Empty when a file could be written into `folder` and removed again, else
// why not, in Japanese ("書き込む権限がありません"). Leaves nothing behind.
std::string write_probe_problem(const std::filesystem::path& folder);

}  // namespace mirune
