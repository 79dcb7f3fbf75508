// The engine contract and registry: every outside image tool is driven
// through generate(prompt, out, refs), and jobs pick an engine by id.
// ENGINES is filled once at start and only read afterwards.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/json.h"

namespace mirune {

// Writes one image into `out` (creating its folder) and returns `out`; throws
// std::runtime_error with a readable message on failure.
using GenerateFn = std::function<std::string(const std::string& prompt, const std::string& out,
                                             const std::vector<std::string>& refs)>;

struct EngineEntry {
  std::string id;
  std::string ja;
  GenerateFn gen;
  int max_refs = 0;
  std::string bin;
};

// Fills ENGINES (codex first, then gemini) with the tool paths fixed at start.
void init_engines();

const std::vector<EngineEntry>& ENGINES();

// Replaces the registry (tests only; call before any job runs).
void set_engines_for_testing(std::vector<EngineEntry> entries);

// [{"id", "ja", "max_refs", "available"}, ...] in registry order.
Json engines();

// The row with that id, or the codex row.
const EngineEntry& gen_for(const std::string& engine);

}  // namespace mirune
