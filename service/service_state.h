// The service's start-time state, brought up once on the main thread before
// the first server is made and before any other thread runs: tool paths, the
// recipe core's data, the static folder, the settings location, the limit on
// tool runs at once, the engine registry and the quota state. Afterwards it
// is only read. Bringing it up also clears the temporary attempt folders
// that a killed run of ours left behind.
#pragma once

#include <filesystem>

namespace mirune {

// The first port the launcher tries, and the console entry's default port.
inline constexpr int PORT = 8765;

// The static folder: SRC/app/static (the page and its thumbnails).
std::filesystem::path STATIC();

// Brings up the state in its fixed order; throws with a readable message
// when a part of it fails (for example a missing data file).
void init_service_state();

}  // namespace mirune
