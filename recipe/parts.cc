#include "recipe/parts.h"
namespace mirune {
Json parts(const std::string& gender) { return Json::array(); }
Json describe(const Json& sel) { return Json::object(); }
}  // namespace mirune
