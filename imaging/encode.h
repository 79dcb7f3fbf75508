// Encoding a picture in the format that a file name asks for: PNG (our own
// fast zlib writer), JPEG (stb_image_write) or lossless WebP (libwebp).
// Thread-safe: no shared state.
#pragma once

#include <string>
#include <string_view>

#include "imaging/picture.h"

namespace mirune {

// The picture's bytes in the format of `extension` (".png", ".jpg", ".jpeg"
// or ".webp", any case). PNG and WebP keep the pixels and their alpha; JPEG
// (quality 95) drops alpha. Throws std::runtime_error with a readable
// message for another extension or when the encoder fails.
std::string encode_picture(const Picture& picture, std::string_view extension);

}  // namespace mirune
