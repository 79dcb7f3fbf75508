// The mascot designer: its built-in tables, the mascot part list and the
// mascot prompt builder. Pure functions of their argument and constant
// tables; thread-safe, and they read no data file.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "recipe/prompt.h"
#include "recipe/tables.h"

namespace mirune {

// proportion, face_impression, stance, key_color, in this order.
extern const std::vector<std::pair<std::string, PartTable>> MASCOT;
const PartTable& mascot_table(std::string_view part);

// The twelve key colour ids, in MASCOT key_color order, with patch colours.
extern const SwatchTable MASCOT_SWATCH;

// Three lines joined with "\n"; the group prompt rewrites parts of it.
extern const std::string MASCOT_STYLE;
extern const std::string MASCOT_FORBID;

// What the cast planner draws mascot motifs from.
extern const std::vector<std::string> MASCOT_MOTIFS;

Json parts_mascot();
BuildResult build_mascot(const Json& sel);

}  // namespace mirune
