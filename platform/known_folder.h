// The user's folders as the system itself names them. On Windows these are
// the shell's known folders, which a policy, a roaming profile or OneDrive may
// have moved away from the profile (Documents in OneDrive\Documents, say):
// the environment and the profile's layout cannot tell where they are.
// Other systems have no such registry; there the answer is always nothing and
// the caller keeps its home-folder convention.
#pragma once

#include <filesystem>
#include <optional>

namespace mirune {

enum class KnownFolder {
  kDocuments,       // the user's Documents, where results go
  kRoamingAppData,  // settings that travel with a roaming profile
  kLocalAppData,    // this machine's data: caches that must not roam
};

// The folder's full path, or nothing when the system has no such folder (or
// cannot say where it is now).
std::optional<std::filesystem::path> known_folder(KnownFolder which);

}  // namespace mirune
