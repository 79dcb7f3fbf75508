// The cast planner: n distinct members that share what the user fixed.
#pragma once

#include <vector>

#include "common/json.h"

namespace mirune {

inline constexpr int CAST_MAX = 7;

// `n` is any JSON value made a whole number and held to 2..CAST_MAX.
std::vector<Json> plan_cast(const Json& fixed, const Json& n, long long seed);

}  // namespace mirune
