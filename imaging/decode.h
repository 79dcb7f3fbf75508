// Decoding picture files: PNG, JPEG, WebP, GIF (its first frame), and what
// else stb_image reads (BMP, TGA, PSD, ...). Thread-safe: no shared state.
#pragma once

#include <string_view>

#include "imaging/picture.h"

namespace mirune {

// The picture in `bytes`, 8 bits a channel (16-bit files are narrowed). With
// `channels` 0 it has the channels that the file stores (a palette is
// expanded to RGB or RGBA, WebP gives 3 or 4); otherwise it is brought to
// that many as convert_channels does. Throws std::runtime_error whose
// message says why (the caller names the file).
Picture decode_picture(std::string_view bytes, int channels = 0);

}  // namespace mirune
