// The Codex engine: draws one image with the Codex command-line tool.
#pragma once

#include <string>

namespace mirune {

// Looks up the codex tool once (CODEX); called at start.
void init_codex_bin();
const std::string& CODEX();

}  // namespace mirune
