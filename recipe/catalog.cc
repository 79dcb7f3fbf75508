#include "recipe/catalog.h"
namespace mirune {
void load_recipe_data() {}
}  // namespace mirune
