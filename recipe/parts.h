// The part lists that the page shows, and describe(): a selection's values
// as the Japanese labels of the page.
#pragma once

#include <string>

#include "common/json.h"

namespace mirune {

Json parts(const std::string& gender);
Json describe(const Json& sel);

}  // namespace mirune
