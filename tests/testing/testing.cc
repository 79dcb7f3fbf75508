/*
 * Implements the shared test helpers: paths fixed by the build, whole-file reads and writes, and
 * TempDir, which the symlinks_available probe also uses.
 */
#include "tests/testing/testing.h"

#include "common/files.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>

namespace mirune::testing {

// MIRUNE_TEST_SOURCE_DIR and MIRUNE_TEST_BINARY_DIR come from the build as compile definitions.
std::filesystem::path source_dir() { return MIRUNE_TEST_SOURCE_DIR; }
std::filesystem::path binary_dir() { return MIRUNE_TEST_BINARY_DIR; }
std::filesystem::path stand_ins_dir() { return source_dir() / "tests" / "stand_ins"; }

std::string slurp(const std::filesystem::path& p) { return try_read_file(p).value_or(""); }

// The stream is a temporary, so the file is flushed and closed before spit returns; a failed open
// writes nothing and reports nothing.
void spit(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

bool on_windows() { return MIRUNE_TESTS_ON_WINDOWS; }

bool symlinks_available() {
  // The probe runs once per process, on the first call. The link's target need not exist, so only
  // the ability to make a link is tested.
  static const bool available = [] {
    TempDir dir;
    std::error_code ec;
    std::filesystem::create_symlink(dir.path() / "target", dir.path() / "link", ec);
    return !ec;
  }();
  return available;
}

// Names combine a random_device value and a process-wide counter. create_directory returns false
// when the name already exists, and the loop then tries another name.
TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("mirune-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Errors are taken through the error_code, so the destructor never throws.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace mirune::testing
