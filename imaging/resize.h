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

// Rows [first, end) of the picture resized to width x height (cut to 0 ..
// height), drawn onto `onto` from (left, top) on: only those rows cost
// anything, so that one resize can be shared out in bands. `onto` needs the
// picture's channels and room for the band. Throws std::runtime_error when a
// size is not positive or the band does not fit.
void resize_band(const Picture& picture, int width, int height, int first, int end, Picture& onto, int left,
                 int top);

}  // namespace mirune
