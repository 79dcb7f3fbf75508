#include "imaging/picture_size.h"

#include <stb/stb_image.h>
#include <webp/decode.h>

#include <climits>
#include <cstdint>

namespace mirune {
namespace {

constexpr std::string_view kPngStart{"\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16};

uint32_t be32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Read here rather than by stb_image, which refuses to tell the size of a
// PNG whose pixels would pass a gigabyte: that is just the picture whose
// size the refusal should name.
std::optional<PictureSize> png_size(std::string_view bytes) {
  if (bytes.size() < kPngStart.size() + 8) return std::nullopt;
  const uint32_t width = be32(bytes, 16), height = be32(bytes, 20);
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return std::nullopt;
  return PictureSize{width, height};
}

bool is_webp(std::string_view bytes) {
  return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP";
}

}  // namespace

std::optional<PictureSize> picture_size(std::string_view bytes) {
  if (bytes.substr(0, kPngStart.size()) == kPngStart) return png_size(bytes);
  int width = 0, height = 0;
  if (is_webp(bytes)) {
    if (!WebPGetInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &width, &height)) return std::nullopt;
  } else {
    int channels = 0;
    if (bytes.size() > static_cast<size_t>(INT_MAX) ||
        !stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &width,
                               &height, &channels)) {
      return std::nullopt;
    }
  }
  if (width <= 0 || height <= 0) return std::nullopt;
  return PictureSize{width, height};
}

}  // namespace mirune
