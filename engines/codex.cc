#include "engines/codex.h"
namespace mirune {
void init_codex_bin() {}
const std::string& CODEX() { static std::string s; return s; }
}  // namespace mirune
