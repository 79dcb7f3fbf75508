// Test support: a temporary HOME for a test, and the folder of stand-in
// outside tools (codex, agy) that behave like the real ones.
#pragma once

#include <filesystem>
#include <string>

namespace mirune::testing {

// The source tree and the build tree of this build.
std::filesystem::path source_dir();
std::filesystem::path binary_dir();

// The folder of the stand-in `codex` and `agy` tools (tests/stand_ins; see
// its README.md for their modes). Put it first on PATH in a test.
std::filesystem::path stand_ins_dir();

// The file's bytes, or "" when it cannot be read.
std::string slurp(const std::filesystem::path& p);

// Writes `bytes` as the whole file, making its folders first.
void spit(const std::filesystem::path& p, const std::string& bytes);

// Whether the tests run on Windows (under Wine here), where Linux programs
// that a test would start to check a result (Pillow's python3) are not there.
bool on_windows();

// Whether this system's C++ library makes symbolic links: MinGW's does not
// (and Windows grants the right to make them only to some users), so tests
// of what links must not do skip themselves there.
bool symlinks_available();

// A fresh empty folder below the system's temporary folder, removed when the
// object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace mirune::testing
