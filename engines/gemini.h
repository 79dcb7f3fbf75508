// The Gemini engine: draws one image with the Antigravity tool `agy`.
#pragma once

#include <string>

namespace mirune {

// Looks up the agy tool once (AGY); called at start.
void init_agy_bin();
const std::string& AGY();

}  // namespace mirune
