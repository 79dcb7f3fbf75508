#include "engines/image_convert.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/text.h"
#include "engines/attempt.h"
#include "launcher/env.h"

namespace mirune {
namespace {

struct Pixels {
  int width = 0, height = 0, channels = 0;  // channels: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  std::vector<unsigned char> data;
};

bool is_webp(const std::string& bytes) {
  return bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WEBP") == 0;
}

Pixels decode_webp(const std::string& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) throw std::runtime_error("WebP");
  Pixels p;
  p.channels = features.has_alpha ? 4 : 3;
  uint8_t* decoded = features.has_alpha ? WebPDecodeRGBA(data, bytes.size(), &p.width, &p.height)
                                        : WebPDecodeRGB(data, bytes.size(), &p.width, &p.height);
  if (!decoded) throw std::runtime_error("WebP");
  p.data.assign(decoded, decoded + static_cast<size_t>(p.width) * p.height * p.channels);
  WebPFree(decoded);
  return p;
}

Pixels decode_stb(const std::string& bytes) {
  Pixels p;
  unsigned char* decoded = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                                 static_cast<int>(bytes.size()), &p.width, &p.height, &p.channels, 0);
  if (!decoded) throw std::runtime_error(stbi_failure_reason() ? stbi_failure_reason() : "decode");
  p.data.assign(decoded, decoded + static_cast<size_t>(p.width) * p.height * p.channels);
  stbi_image_free(decoded);
  return p;
}

// Drops alpha (JPEG has none) or widens grey to RGB where a format needs it.
Pixels to_channels(const Pixels& in, int channels) {
  if (in.channels == channels) return in;
  Pixels out{in.width, in.height, channels, {}};
  const size_t count = static_cast<size_t>(in.width) * in.height;
  out.data.resize(count * channels);
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* s = &in.data[i * in.channels];
    unsigned char rgba[4];
    if (in.channels <= 2) {
      rgba[0] = rgba[1] = rgba[2] = s[0];
      rgba[3] = in.channels == 2 ? s[1] : 255;
    } else {
      rgba[0] = s[0], rgba[1] = s[1], rgba[2] = s[2];
      rgba[3] = in.channels == 4 ? s[3] : 255;
    }
    for (int c = 0; c < channels; ++c) out.data[i * channels + c] = rgba[c];
  }
  return out;
}

void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

std::string encode(const Pixels& pixels, const std::string& extension) {
  std::string bytes;
  if (extension == ".png") {
    stbi_write_png_to_func(append_bytes, &bytes, pixels.width, pixels.height, pixels.channels, pixels.data.data(),
                           pixels.width * pixels.channels);
  } else if (extension == ".jpg" || extension == ".jpeg") {
    const Pixels rgb = to_channels(pixels, pixels.channels <= 2 ? 1 : 3);
    stbi_write_jpg_to_func(append_bytes, &bytes, rgb.width, rgb.height, rgb.channels, rgb.data.data(), 95);
  } else if (extension == ".webp") {
    const Pixels rgba = to_channels(pixels, 4);
    uint8_t* encoded = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(rgba.data.data(), rgba.width, rgba.height, rgba.width * 4, &encoded);
    if (encoded) bytes.assign(reinterpret_cast<const char*>(encoded), size);
    WebPFree(encoded);
  } else {
    throw std::runtime_error("この拡張子の画像は書けません: " + extension);
  }
  if (bytes.empty()) throw std::runtime_error("画像を書き出せません");
  return bytes;
}

}  // namespace

void reencode_image(const std::filesystem::path& source, const std::filesystem::path& out) {
  const std::string bytes = read_file(source);
  Pixels pixels;
  try {
    pixels = is_webp(bytes) ? decode_webp(bytes) : decode_stb(bytes);
  } catch (const std::exception& e) {
    throw std::runtime_error("画像を読み取れません: " + path_utf8(source) + "（" + e.what() + "）");
  }
  const std::string encoded = encode(pixels, lower(path_utf8(out.extension())));
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
  file.close();
  if (!file) throw std::runtime_error("画像を保存できません: " + path_utf8(out));
}

}  // namespace mirune
