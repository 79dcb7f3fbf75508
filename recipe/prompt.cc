#include "recipe/prompt.h"
namespace mirune {
BuildResult build(const Json& sel) { return {"prompt", {}, Json::object()}; }
}  // namespace mirune
