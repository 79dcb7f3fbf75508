// The one in-memory picture of the program: 8-bit channels, pixels packed
// row after row from the top. Every imaging step reads and makes these; a
// plain value, safe to use from any thread that owns it.
#pragma once

#include <cstddef>
#include <vector>

namespace mirune {

struct Picture {
  int width = 0;
  int height = 0;
  int channels = 3;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
  std::vector<unsigned char> pixels;

  unsigned char* at(int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * channels]; }
  const unsigned char* at(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * channels]; }
};

// A picture of one value in every channel of every pixel.
Picture blank_picture(int width, int height, int channels, unsigned char value);

// The same pixels with `channels` channels: grey is widened to RGB, RGB is
// brought to grey by luma (R*19595 + G*38470 + B*7471 + 0x8000) >> 16
// (ITU-R 601-2), alpha is dropped, not blended, and a missing one is opaque.
Picture convert_channels(const Picture& picture, int channels);

// Copies `piece` onto `onto` with its top-left corner at (left, top); what
// falls outside `onto` is cut off. Both must have the same channels.
void paste(Picture& onto, const Picture& piece, int left, int top);

}  // namespace mirune
