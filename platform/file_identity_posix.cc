// The POSIX half of a file's identity: st_dev and st_ino from stat(2), and
// the folders that hold a path as realpath(3) resolves it.
#include "platform/file_identity.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace mirune {
namespace fs = std::filesystem;

std::optional<FileIdentity> file_identity(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::vector<FileIdentity> identities_up_from(const fs::path& path) {
  std::vector<FileIdentity> chain;
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return chain;
  // No link is left on the resolved path: each folder above it is a real one.
  for (fs::path at = resolved.get();; at = at.parent_path()) {
    const std::optional<FileIdentity> identity = file_identity(at);
    if (!identity) break;
    chain.push_back(*identity);
    if (at == at.parent_path()) break;
  }
  return chain;
}

}  // namespace mirune
