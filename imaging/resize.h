// Resizing with a bicubic (Catmull-Rom) filter, edges clamped, channels
// treated alike and without gamma. Thread-safe: no shared state.
#pragma once

#include "imaging/picture.h"

namespace mirune {

// The picture resized to width x height. Throws std::runtime_error when a
// size is not positive.
Picture resize_picture(const Picture& picture, int width, int height);

// Only the top `rows` rows of the picture resized to width x height (the rows
// below cost nothing), in a picture `box_height` high whose rows under them
// are black. Throws std::runtime_error when a size is not positive.
Picture resize_top(const Picture& picture, int width, int height, int rows, int box_height);

}  // namespace mirune
