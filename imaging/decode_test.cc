#include "imaging/decode.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <webp/encode.h>

#include <stdexcept>

#include "imaging/png.h"

namespace mirune {
namespace {

struct Rgb {
  unsigned char r, g, b;
  bool operator==(const Rgb&) const = default;
};

Rgb first_pixel(const Picture& p) { return {p.pixels[0], p.pixels[1], p.pixels[2]}; }

void append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

std::string stb_png(int width, int height, int channels, const std::vector<unsigned char>& pixels) {
  std::string png;
  EXPECT_TRUE(stbi_write_png_to_func(append, &png, width, height, channels, pixels.data(), width * channels));
  return png;
}

TEST(Decode, TransparentAreasShowTheStoredColour) {
  // RGBA with alpha 0 everywhere: the stored green must show, not white.
  std::vector<unsigned char> rgba;
  for (int i = 0; i < 300 * 400; ++i) rgba.insert(rgba.end(), {10, 200, 30, 0});
  const std::string png = stb_png(300, 400, 4, rgba);
  const Picture rgb = decode_picture(png, 3);
  EXPECT_EQ(rgb.channels, 3);
  EXPECT_EQ(first_pixel(rgb), (Rgb{10, 200, 30}));
  const Picture stored = decode_picture(png);
  EXPECT_EQ(stored.channels, 4);
  EXPECT_EQ(stored.pixels, rgba);
}

TEST(Decode, WebPPicturesWithAndWithoutAlpha) {
  std::vector<unsigned char> rgb;
  for (int i = 0; i < 64 * 64; ++i) rgb.insert(rgb.end(), {0, 128, 255});
  uint8_t* out = nullptr;
  size_t size = WebPEncodeLosslessRGB(rgb.data(), 64, 64, 64 * 3, &out);
  ASSERT_GT(size, 0u);
  const std::string opaque(reinterpret_cast<char*>(out), size);
  WebPFree(out);
  EXPECT_EQ(decode_picture(opaque, 3).pixels, rgb);
  EXPECT_EQ(decode_picture(opaque).channels, 3);

  const std::vector<unsigned char> rgba = {1, 2, 3, 4, 5, 6, 7, 8};
  size = WebPEncodeLosslessRGBA(rgba.data(), 2, 1, 8, &out);
  const std::string clear(reinterpret_cast<char*>(out), size);
  WebPFree(out);
  EXPECT_EQ(decode_picture(clear).pixels, rgba);
  EXPECT_EQ(decode_picture(clear, 3).pixels, (std::vector<unsigned char>{1, 2, 3, 5, 6, 7}));
  EXPECT_THROW(decode_picture(clear.substr(0, 30)), std::runtime_error);
}

TEST(Decode, JpegGifAndPalettePngGoThroughStbImage) {
  std::vector<unsigned char> red;
  for (int i = 0; i < 16 * 16; ++i) red.insert(red.end(), {220, 20, 20});
  std::string jpeg;
  ASSERT_TRUE(stbi_write_jpg_to_func(append, &jpeg, 16, 16, 3, red.data(), 95));
  const Picture from_jpeg = decode_picture(jpeg, 3);
  EXPECT_EQ(from_jpeg.width, 16);
  EXPECT_NEAR(from_jpeg.pixels[0], 220, 4);

  // One red pixel: GIF89a, a two-colour palette, one image of index 0.
  const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                        ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;", 35);
  const Picture from_gif = decode_picture(gif, 3);
  EXPECT_EQ(from_gif.width, 1);
  EXPECT_EQ(first_pixel(from_gif), (Rgb{255, 0, 0}));
}

TEST(Decode, ChannelsAskedForAreMadeAsConvertChannelsDoes) {
  const std::string png = encode_png(blank_picture(2, 2, 3, 200));
  EXPECT_EQ(decode_picture(png, 1).pixels, std::vector<unsigned char>(4, 200));
  EXPECT_EQ(decode_picture(png, 4).pixels[3], 255);
  // stb_image's own grey would differ: the luma is ours.
  std::vector<unsigned char> pixel = {200, 100, 50};
  EXPECT_EQ(decode_picture(stb_png(1, 1, 3, pixel), 1).pixels[0], 124);
  EXPECT_THROW(decode_picture(png, 5), std::runtime_error);
}

TEST(Decode, WhatIsNoPictureFailsWithAReason) {
  for (const std::string& bytes : {std::string(), std::string("\x89PNG but not really"), std::string(5000, 'x')}) {
    try {
      decode_picture(bytes);
      ADD_FAILURE() << "decoded " << bytes.size() << " bytes";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()), "");
    }
  }
}

}  // namespace
}  // namespace mirune
