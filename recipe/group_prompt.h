// The prompt for one group illustration of a whole cast.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"

namespace mirune {

std::string group_prompt(const std::string& style, const std::vector<Json>& members);

}  // namespace mirune
