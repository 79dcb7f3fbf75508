#include "engines/gemini.h"
namespace mirune {
void init_agy_bin() {}
const std::string& AGY() { static std::string s; return s; }
}  // namespace mirune
