// A picture's size as its file's header declares it (PNG's IHDR, a JPEG's
// frame header, GIF's logical screen, WebP's canvas, the headers of the rest
// of stb_image's formats), read without decoding anything: a picture can be
// weighed before a byte is allocated for its pixels. Thread-safe.
#pragma once

#include <optional>
#include <string_view>

namespace mirune {

struct PictureSize {
  long long width = 0;   // at most 2^31 - 1, as every format here holds
  long long height = 0;  // the same
  long long pixels() const { return width * height; }
};

// The size that `bytes` declare, or nothing when they begin with no header
// that can be read. The pixels themselves may still turn out to be broken.
std::optional<PictureSize> picture_size(std::string_view bytes);

}  // namespace mirune
