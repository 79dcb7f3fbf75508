// PNG, both ways, its zlib stream made and read by deflate.h. Writing
// (png_write.cc): every row with the Sub filter, then one stream at a chosen
// level; several times faster than stb_image_write and about as small.
// Reading (png_read.cc): the plain kind that nearly every picture is, at the
// stream library's speed; decode.h hands the rest to stb_image. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "imaging/picture.h"

namespace mirune {

// Level 1: about as small as the slow levels for drawn or photographed
// pictures, several times faster.
inline constexpr int PNG_FAST_LEVEL = 1;

// The PNG bytes of a picture of 1 to 4 channels (grey, grey and alpha, RGB,
// RGBA), 8 bits each, at deflate `level` (0 to 9, as zlib's). Throws
// std::runtime_error on an empty picture.
std::string encode_png(const Picture& picture, int level = PNG_FAST_LEVEL);

// The picture of a PNG file with 8 bits a channel, no palette, no
// transparency chunk and no interlacing, with the channels it stores;
// nothing for any other PNG (and for what is no PNG at all). Throws
// std::runtime_error when such a file is broken.
std::optional<Picture> decode_plain_png(std::string_view bytes);

// Throws std::runtime_error when the pixel data of the PNG `bytes` inflates
// to far more than the picture its header declares needs (twice that and a
// megabyte): stb_image, which reads the kinds decode_plain_png leaves,
// inflates the data whole, however long, before it looks at a pixel. The
// data is counted, not kept, and no further than that. Says nothing of
// what is no PNG.
void check_png_data_size(std::string_view bytes);

}  // namespace mirune
