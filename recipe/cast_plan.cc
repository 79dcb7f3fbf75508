#include "recipe/cast_plan.h"
namespace mirune {
std::vector<Json> plan_cast(const Json& fixed, const Json& n, long long seed) { return {}; }
}  // namespace mirune
