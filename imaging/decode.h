// Decoding picture files: PNG, JPEG, WebP, GIF (its first frame), and what
// else stb_image reads (BMP, TGA, PSD, ...). Thread-safe: no shared state.
#pragma once

#include <string_view>

#include "imaging/picture.h"

namespace mirune {

// The most pixels a picture may have: 200 MB as RGBA, and several times a
// drawing tool's largest output. A file of a few bytes can declare a picture
// of gigabytes; it is refused from its header, before anything is decoded.
inline constexpr long long MAX_PICTURE_PIXELS = 50'000'000;

// The picture in `bytes`, 8 bits a channel (16-bit files are narrowed). With
// `channels` 0 it has the channels that the file stores (a palette is
// expanded to RGB or RGBA, WebP gives 3 or 4); otherwise it is brought to
// that many as convert_channels does. Throws std::runtime_error whose
// message says why (the caller names the file), among them a picture above
// MAX_PICTURE_PIXELS or one whose size its header does not tell
// (picture_size.h): neither is decoded at all.
Picture decode_picture(std::string_view bytes, int channels = 0);

}  // namespace mirune
