/*
 * Computes the control window's top-left offset on a screen: centred across, and a third of the
 * free height down.
 */
#include "gui/control_window.h"

#include <cmath>

namespace mirune {
namespace {

// Floors instead of truncating: a height of 100 gives (100 − 150) / 3 = −16.67, which becomes −17
// where int division would give −16.
int floor_div(int a, int b) { return static_cast<int>(std::floor(static_cast<double>(a) / b)); }

}  // namespace

int control_x(int screen_width) { return floor_div(screen_width - CONTROL_WIDTH, 2); }
int control_y(int screen_height) { return floor_div(screen_height - CONTROL_HEIGHT, 3); }

}  // namespace mirune
