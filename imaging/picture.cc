/*
 * Makes, converts and combines Picture values: a buffer filled with one value, each pixel moved
 * between the grey, grey-alpha, RGB and RGBA layouts, and a clipped rectangle copied row by row.
 */
#include "imaging/picture.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace mirune {
namespace {

unsigned char luma(const unsigned char* rgb) {
  // The weights add up to 65536 and half of that is added before the shift, so the result rounds
  // to nearest and white stays 255: (255*65536 + 32768) >> 16 = 255.
  return static_cast<unsigned char>((rgb[0] * 19595u + rgb[1] * 38470u + rgb[2] * 7471u + 0x8000u) >> 16);
}

bool valid_channels(int channels) { return channels >= 1 && channels <= 4; }

}  // namespace

Picture blank_picture(int width, int height, int channels, unsigned char value) {
  Picture p;
  p.width = width;
  p.height = height;
  p.channels = channels;
  p.pixels.assign(static_cast<size_t>(width) * height * channels, value);
  return p;
}

Picture convert_channels(const Picture& picture, int channels) {
  if (!valid_channels(picture.channels) || !valid_channels(channels)) {
    throw std::runtime_error("画像の色の数が扱えません（" + std::to_string(picture.channels) + "→" +
                             std::to_string(channels) + "）");
  }
  // With the same layout, the picture is returned as it is.
  if (picture.channels == channels) return picture;
  Picture out = blank_picture(picture.width, picture.height, channels, 0);
  const size_t count = static_cast<size_t>(picture.width) * picture.height;
  if (picture.channels == 3 && channels == 1) {  // every grey sheet: kept free of branches
    for (size_t i = 0; i < count; ++i) out.pixels[i] = luma(&picture.pixels[i * 3]);
    return out;
  }
  const int from = picture.channels;
  const bool from_colour = from >= 3, from_alpha = from == 2 || from == 4;
  const bool to_colour = channels >= 3, to_alpha = channels == 2 || channels == 4;
  // Colour is copied, or repeated from grey; grey comes from luma; alpha is copied from the last
  // channel or set to 255.
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* s = &picture.pixels[i * from];
    unsigned char* d = &out.pixels[i * channels];
    if (to_colour) {
      d[0] = s[0];
      d[1] = from_colour ? s[1] : s[0];
      d[2] = from_colour ? s[2] : s[0];
    } else {
      d[0] = from_colour ? luma(s) : s[0];
    }
    if (to_alpha) d[channels - 1] = from_alpha ? s[from - 1] : 255;
  }
  return out;
}

void paste(Picture& onto, const Picture& piece, int left, int top) {
  if (onto.channels != piece.channels) throw std::runtime_error("色の数の違う画像は貼り合わせられません");
  // Only columns inside both pictures are copied: left -1 with a 2-wide piece on a 4-wide picture
  // copies the piece's column 1 into column 0.
  const int x0 = std::max(left, 0), x1 = std::min(left + piece.width, onto.width);
  if (x1 <= x0) return;
  const size_t row_bytes = static_cast<size_t>(x1 - x0) * onto.channels;
  for (int y = std::max(top, 0); y < std::min(top + piece.height, onto.height); ++y) {
    std::memcpy(onto.at(x0, y), piece.at(x0 - left, y - top), row_bytes);
  }
}

}  // namespace mirune
