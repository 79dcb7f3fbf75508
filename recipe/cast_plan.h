// The cast planner: n distinct members that share what the user fixed. Each
// call makes its own generator from the seed and only reads the tables, so
// calls on several threads need no lock; one seed gives one plan.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"
#include "recipe/random.h"
#include "recipe/tables.h"

namespace mirune {

inline constexpr int CAST_MAX = 7;

// `n` is any JSON value made a whole number and held to 2..CAST_MAX; one that
// cannot be made a whole number throws std::invalid_argument. A part of
// `fixed` counts as fixed when its value is not empty. Throws when the part
// list has too few hairstyles or bangs to go round.
std::vector<Json> plan_cast(const Json& fixed, const Json& n, long long seed);

// The archetypes a cast of n people draws from: the table of the gender,
// narrowed to the fixed age where that still leaves n of them.
std::vector<const Archetype*> archetype_pool(const Json& fixed, bool male, size_t n);

// n distinct hair colour ids spread in brightness, 2 <= n <= 7.
std::vector<std::string> _spread_hair_colors(int n, Random& rng);

// The mascot plan, 2 <= n <= 7.
std::vector<Json> _plan_mascots(const Json& fixed, int n, Random& rng);

// 0.299 R + 0.587 G + 0.114 B of "#rrggbb".
double _luma(const std::string& hexcolor);

}  // namespace mirune
