// The built-in vocabulary of the recipe core: the shared and the men's part
// tables, the colour swatches, the fixed prompt texts and the personality
// templates of the cast planner. Constant data, read-only after static
// initialisation; safe to read from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirune {

// One value of a part: its id, the page's Japanese label and the English
// phrase that the prompt receives.
struct PartRow {
  std::string id;
  std::string ja;
  std::string en;
};

// Rows in page order; a row's 1-based position numbers its thumbnail.
using PartTable = std::vector<PartRow>;

// The row whose id is `id`, or nullptr.
const PartRow* find_row(const PartTable& table, std::string_view id);

// A colour id and its patch colour ("#rrggbb").
struct Swatch {
  std::string id;
  std::string color;
};
using SwatchTable = std::vector<Swatch>;

extern const PartTable EYE_ANGLE;
extern const PartTable FACE_SHAPE;
extern const PartTable EXPRESSION;

// The men's tables, keyed by part id: eyes, eyebrows, hair_back, facial_hair,
// body, face_shape, age, outfit. They replace the catalogue for men.
extern const std::vector<std::pair<std::string, PartTable>> MALE;
const PartTable* male_table(std::string_view part);

// "hair_color" (14 colours) and "eye_color" (10 colours).
extern const std::vector<std::pair<std::string, SwatchTable>> SWATCH;
const SwatchTable& swatch_table(std::string_view part);

extern const std::string FRAMING;
extern const std::string FREE_NOTE;
// Holds "{n}" where the selected eye id goes.
extern const std::string EYE_REF_NOTE;

// A personality template of the cast planner. An empty text or list means
// that the template has no such field.
struct Archetype {
  std::string ja;
  std::string note;
  std::string expression;
  std::string eyes;
  std::string eye_angle;
  std::string eyebrows;
  std::string face_shape;
  std::vector<std::string> hair_back;
  std::vector<std::string> bangs;
  std::vector<std::string> hair_color;
  std::string facial_hair;
  std::string body;
  std::string age;
  std::string extra;
};

extern const std::vector<Archetype> ARCHETYPES;
extern const std::vector<Archetype> ARCHETYPES_MALE;

}  // namespace mirune
