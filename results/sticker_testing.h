// Test support for the sticker tests: a stand-in sticker, an opaque disc of
// one colour with a one-pixel soft edge on a transparent canvas. The colour
// fills every pixel, the transparent ones too, as a keyed picture leaves it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

#include "imaging/picture.h"

namespace mirune::testing {

inline Picture sticker_disc(int width, int height, int inset, std::array<unsigned char, 3> colour) {
  Picture picture = blank_picture(width, height, 4, 0);
  const double r = std::min(width, height) / 2.0 - inset;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double d = std::hypot(x + 0.5 - width / 2.0, y + 0.5 - height / 2.0);
      unsigned char* p = picture.at(x, y);
      p[0] = colour[0], p[1] = colour[1], p[2] = colour[2];
      p[3] = static_cast<unsigned char>(std::lround(std::clamp(r - d + 0.5, 0.0, 1.0) * 255));
    }
  }
  return picture;
}

}  // namespace mirune::testing
