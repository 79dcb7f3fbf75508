// Test data for the recipe core's tests: a small resource root in a temporary
// folder with a generated part catalogue and style presets whose phrases are
// easy to recognise ("Eyes 3" is the phrase of the eyes id 3), so expected
// prompts do not follow edits of the shipped data files.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recipe/catalog.h"
#include "tests/testing/testing.h"

namespace mirune::testing {

inline const char* const FIXTURE_STYLES = R"(presets:
  A: {ja: "レトロ", shade: flat, era: retro, line: ink}
  B: {ja: "厚塗り", era: now, line: ink, shade: paint}
  C: {ja: "標準", line: clean, era: now, shade: cel}
  D: {ja: "水彩", era: now, line: soft, shade: water}
axes:
  era: {levels: {now: "modern anime style", retro: "1990s anime style"}}
  line: {levels: {clean: "clean lineart", ink: "inked lineart", soft: "soft lineart"}}
  shade: {levels: {cel: "cel shading", flat: "flat colors", paint: "painterly shading", water: "watercolor"}}
)";

// The words of preset "C" in FIXTURE_STYLES.
inline const std::string FIXTURE_C_WORDS = "modern anime style, clean lineart, cel shading";

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A catalogue part whose items have ids 1..count, labels "<Part>ラベル<id>"
// and phrases "<Part> <id>" (capitalised, so lower-casing shows).
inline std::string numbered_part(const std::string& part, const std::string& title, int count) {
  std::string yaml = "  " + part + ":\n    items:\n";
  for (int i = 1; i <= count; ++i) {
    const std::string id = std::to_string(i);
    yaml += "      " + id + ": {ja: \"" + title + "ラベル" + id + "\", en: \"" + title + " " + id + "\"}\n";
  }
  return yaml;
}

inline std::string colour_part(const std::string& part, const std::vector<std::string>& ids) {
  std::string yaml = "  " + part + ":\n    items:\n";
  for (const std::string& id : ids) yaml += "      " + id + ": {ja: \"" + id + "色\", en: \"" + id + " tone\"}\n";
  return yaml;
}

inline std::string fixture_catalog() {
  return "parts:\n" + numbered_part("eyes", "Eyes", 5) + numbered_part("bangs", "Bangs", 6) +
         numbered_part("hair_back", "Back", 8) + numbered_part("eyebrows", "Brows", 5) +
         "  age:\n    items:\n      10s: {ja: \"10代\", en: \"Teen Girl\"}\n"
         "      20s: {ja: \"20代\", en: \"Young Woman\"}\n" +
         numbered_part("bust", "Bust", 3) + numbered_part("outfit", "Outfit", 4) +
         colour_part("hair_color", {"black", "navy", "dark_brown", "light_brown", "blonde", "platinum", "silver",
                                    "white", "red", "orange", "pink", "purple", "light_blue", "green", "teal"}) +
         colour_part("eye_color",
                     {"black", "brown", "amber", "green", "blue", "light_blue", "purple", "red", "pink", "gray"}) +
         "  expression:\n    items:\n      smile: {ja: \"使われない\", en: \"never used\"}\n";
}

// Makes `root` the resource root with the fixture data (and the given eye
// sheets, e.g. "eyes_C_m_bw.png", as empty files) and loads it.
inline void use_fixture_root(const std::filesystem::path& root, const std::vector<std::string>& sheets = {}) {
  write_file(root / "character_catalog.yaml", fixture_catalog());
  write_file(root / "app" / "styles.yaml", FIXTURE_STYLES);
  for (const std::string& sheet : sheets) write_file(root / "app" / "refs" / sheet, "");
  load_recipe_data(root);
}

// The shipped data files of the source tree.
inline void use_shipped_data() {
  load_recipe_data(source_dir());
}

}  // namespace mirune::testing
