// No system registry of the user's folders here: callers keep their own
// convention below the home folder.
#include "platform/known_folder.h"

namespace mirune {

std::optional<std::filesystem::path> known_folder(KnownFolder) { return std::nullopt; }

}  // namespace mirune
