// The Windows half of a file's identity: the volume's serial number and the
// file index of an open handle (a folder opened with backup semantics), and
// the folders that hold a path as the handle's final path names them
// (junctions and folder links resolved).
#include "platform/file_identity.h"

#include <windows.h>

#include <string>

namespace mirune {
namespace fs = std::filesystem;
namespace {

// What `path` reaches, opened to be asked about and nothing else.
class IdentityHandle {
 public:
  explicit IdentityHandle(const fs::path& path)
      : h_(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
  ~IdentityHandle() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  IdentityHandle(const IdentityHandle&) = delete;
  IdentityHandle& operator=(const IdentityHandle&) = delete;
  bool open() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

std::optional<FileIdentity> identity_of(const IdentityHandle& handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!handle.open() || !::GetFileInformationByHandle(handle.get(), &info)) return std::nullopt;
  const std::uint64_t index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return FileIdentity{info.dwVolumeSerialNumber, index};
}

// The handle's path with every junction and link on the way resolved.
std::optional<fs::path> final_path(const IdentityHandle& handle) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int tries = 0; tries < 2; ++tries) {
    const DWORD n = ::GetFinalPathNameByHandleW(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    buffer.assign(n + 1, L'\0');  // n counts the room needed, its NUL included
  }
  return std::nullopt;
}

}  // namespace

std::optional<FileIdentity> file_identity(const fs::path& path) { return identity_of(IdentityHandle(path)); }

std::vector<FileIdentity> identities_up_from(const fs::path& path) {
  std::vector<FileIdentity> chain;
  const IdentityHandle handle(path);
  const std::optional<fs::path> resolved = handle.open() ? final_path(handle) : std::nullopt;
  if (!resolved) return chain;
  for (fs::path at = *resolved;; at = at.parent_path()) {
    const std::optional<FileIdentity> identity = file_identity(at);
    if (!identity) break;
    chain.push_back(*identity);
    if (at == at.parent_path()) break;
  }
  return chain;
}

}  // namespace mirune
