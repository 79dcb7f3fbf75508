// The part catalogue (character_catalog.yaml) and the style presets
// (app/styles.yaml), read once at start, and the lookups on top of them.
#pragma once

namespace mirune {

// Reads both data files below SRC(); throws with a readable message when one
// is missing or broken. Called once at start before any other thread runs.
void load_recipe_data();

}  // namespace mirune
