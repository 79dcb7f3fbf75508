// The shell's known folders (SHGetKnownFolderPath), read afresh on each call
// so that a folder the user moves while the program runs is followed. The
// answer is the folder's current place even when it does not exist yet
// (KF_FLAG_DONT_VERIFY): the caller creates what it needs.
#include "platform/known_folder.h"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

namespace mirune {

std::optional<std::filesystem::path> known_folder(KnownFolder which) {
  const KNOWNFOLDERID* id = &FOLDERID_Documents;
  if (which == KnownFolder::kRoamingAppData) id = &FOLDERID_RoamingAppData;
  if (which == KnownFolder::kLocalAppData) id = &FOLDERID_LocalAppData;
  PWSTR found = nullptr;
  const HRESULT result = SHGetKnownFolderPath(*id, KF_FLAG_DONT_VERIFY, nullptr, &found);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(result) && found && *found) folder = std::filesystem::path(found);
  CoTaskMemFree(found);  // allocated even when the call fails
  return folder;
}

}  // namespace mirune
