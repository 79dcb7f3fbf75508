#include "recipe/group_prompt.h"
namespace mirune {
std::string group_prompt(const std::string& style, const std::vector<Json>& members) { return ""; }
}  // namespace mirune
