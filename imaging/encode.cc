/*
 * Maps a file extension, in any case, to PNG, JPEG or lossless WebP, runs that encoder and returns
 * its bytes as a string. The JPEG and WebP paths first convert the picture's channels to a layout
 * their encoder takes, then gather the output into the string. An unknown extension and an empty
 * encoder result both become exceptions.
 */
#include "imaging/encode.h"

#include <stb/stb_image_write.h>
#include <webp/encode.h>

#include <stdexcept>

#include "common/text.h"
#include "imaging/png.h"

namespace mirune {
namespace {

enum class Format { kNone, kPng, kJpeg, kWebp };

Format format_of(std::string_view extension) {
  const std::string name = lower(extension);
  if (name == ".png") return Format::kPng;
  if (name == ".jpg" || name == ".jpeg") return Format::kJpeg;
  if (name == ".webp") return Format::kWebp;
  return Format::kNone;
}

// Output callback for stb_image_write: each chunk it emits is appended to the string passed as
// `context`, so a picture written in several pieces ends up whole.
void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

std::string encode_jpeg(const Picture& picture) {
  // Two channels or fewer become grey and three or four become RGB, so alpha is dropped before the
  // JPEG writer sees it; a 4-channel picture is written with 3.
  const Picture opaque = convert_channels(picture, picture.channels <= 2 ? 1 : 3);
  std::string bytes;
  stbi_write_jpg_to_func(append_bytes, &bytes, opaque.width, opaque.height, opaque.channels, opaque.pixels.data(), 95);
  return bytes;
}

std::string encode_webp(const Picture& picture) {
  const Picture rgba = convert_channels(picture, 4);
  uint8_t* encoded = nullptr;
  const size_t size = WebPEncodeLosslessRGBA(rgba.pixels.data(), rgba.width, rgba.height, rgba.width * 4, &encoded);
  std::string bytes;
  // When libwebp fails, `encoded` stays null and `bytes` stays empty, which encode_picture then
  // reports.
  if (encoded != nullptr) bytes.assign(reinterpret_cast<const char*>(encoded), size);
  WebPFree(encoded);
  return bytes;
}

}  // namespace

std::string encode_picture(const Picture& picture, std::string_view extension) {
  std::string bytes;
  switch (format_of(extension)) {
    case Format::kPng: bytes = encode_png(picture); break;
    case Format::kJpeg: bytes = encode_jpeg(picture); break;
    case Format::kWebp: bytes = encode_webp(picture); break;
    case Format::kNone: throw std::runtime_error("この拡張子の画像は書けません: " + std::string(extension));
  }
  // Every encoder's failure reaches this point as an empty string.
  if (bytes.empty()) throw std::runtime_error("画像を書き出せません");
  return bytes;
}

}  // namespace mirune
