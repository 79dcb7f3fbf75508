// Re-rolling one member of a planned cast: a new member that keeps apart from
// the others as the cast planner keeps its members apart. Pure and stateless,
// one generator per call: safe on any thread; one seed gives one member.
#pragma once

#include <vector>

#include "common/json.h"

namespace mirune {

// A new member in place of cast[index], drawn with the generator of `seed`.
// `fixed` holds the parts that every member shares (empty values count as
// not fixed) and its gender chooses the kind. The other members stay as they
// are and the new one differs from them: a template no other member came
// from (and, where one is left, not the old member's), a hairstyle of its
// own, bangs worn by at most one other member, a hair colour of its own and
// apart in brightness, an eye colour of its own; a mascot gets a motif and a
// key colour of its own. Keys come in the planner's order. Throws
// std::invalid_argument for an index outside the cast or a cast of fewer
// than two, std::runtime_error when no hairstyle or bangs are left.
Json reroll_member(const Json& fixed, const std::vector<Json>& cast, size_t index, long long seed);

}  // namespace mirune
