// The part lists that the page shows, and describe(): a selection's values
// as the Japanese labels of the page. Built afresh on every call from the
// read-only tables; thread-safe.
#pragma once

#include <string>

#include "common/json.h"

namespace mirune {

// The PartDescriptors of a gender: "male" the men's 13 parts, "mascot" the
// mascot's 4, anything else the women's 13.
Json parts(const std::string& gender = "female");

// Part id -> the `ja` of the item whose id equals the selection's value
// (exact text equality), "" when none does; one entry per part of the list.
Json describe(const Json& sel);

}  // namespace mirune
