#include "engines/engine.h"
namespace mirune {
namespace {
std::vector<EngineEntry>& registry() {
  static std::vector<EngineEntry> entries;
  return entries;
}
}  // namespace
void init_engines() {}
const std::vector<EngineEntry>& ENGINES() { return registry(); }
void set_engines_for_testing(std::vector<EngineEntry> entries) { registry() = std::move(entries); }
Json engines() { return Json::array(); }
const EngineEntry& gen_for(const std::string& engine) { return registry().at(0); }
}  // namespace mirune
