#include "imaging/decode.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <webp/encode.h>
#include <zlib.h>

#include <stdexcept>

#include "imaging/deflate.h"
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

std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string le16(unsigned v) { return {char(v), char(v >> 8)}; }
std::string le24(unsigned v) { return {char(v), char(v >> 8), char(v >> 16)}; }

// A PNG of `width` x `height` grey pixels whose IDAT holds a single zero
// byte: what a header alone makes of it.
std::string png_declaring(uint32_t width, uint32_t height) {
  auto chunk = [](const std::string& type, const std::string& data) {
    std::string typed = type + data;
    return be32(static_cast<uint32_t>(data.size())) + typed +
           be32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
  };
  return "\x89PNG\r\n\x1a\n" + chunk("IHDR", be32(width) + be32(height) + std::string("\x08\0\0\0\0", 5)) +
         chunk("IDAT", zlib_compress(std::string(1, '\0'), 1)) + chunk("IEND", "");
}

// Files of a few bytes to a few hundred that declare pictures of gigabytes:
// each is refused from its header, with its size named, and never decoded
// (a decoder would allocate the whole picture before looking at its data).
TEST(Decode, PicturesAboveTheBudgetAreRefusedFromTheirHeader) {
  // The one-pixel GIF on a logical screen of 23000 x 23000.
  const std::string gif = "GIF89a" + le16(23000) + le16(23000) +
                          std::string("\x80\x00\x00\xff\x00\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00"
                                      "\x02\x02\x44\x01\x00;", 25);
  // A real 8 x 8 JPEG whose frame header is made to say 16000 x 16000.
  std::string jpeg;
  const std::vector<unsigned char> grey(64, 90);
  ASSERT_TRUE(stbi_write_jpg_to_func(append, &jpeg, 8, 8, 1, grey.data(), 90));
  const size_t sof = jpeg.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  jpeg.replace(sof + 5, 4, be32(16000u << 16 | 16000u));
  // A WebP canvas of 16383 x 16383 (VP8X) holding a lossless bitstream of
  // that size, of which only its header is there.
  const uint32_t dimensions = 16382 | 16382u << 14;  // each less one, 14 bits
  const std::string vp8l = "VP8L" + le24(5) + std::string(1, '\0') + "\x2f" + le24(dimensions) +
                           std::string(1, static_cast<char>(dimensions >> 24)) + std::string(1, '\0');
  const std::string body = "WEBPVP8X" + le24(10) + std::string(5, '\0') + le24(16382) + le24(16382) + vp8l;
  const std::string webp = "RIFF" + le24(static_cast<unsigned>(body.size())) + std::string(1, '\0') + body;

  const struct {
    std::string bytes;
    std::string size;
  } bombs[] = {
      {gif, "23000×23000"},
      {png_declaring(23170, 23170), "23170×23170"},
      {jpeg, "16000×16000"},
      {webp, "16383×16383"},
      {png_declaring(10000, 5001), "10000×5001"},  // one row past the budget
  };
  for (const auto& bomb : bombs) {
    try {
      decode_picture(bomb.bytes);
      ADD_FAILURE() << "decoded " << bomb.size;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "画像が大きすぎます（" + bomb.size + "）。5000万画素までの画像にしてください");
    }
  }
}

TEST(Decode, APictureAtTheBudgetIsDecoded) {
  static_assert(10000 * 5000 == MAX_PICTURE_PIXELS);
  const Picture edge = decode_picture(encode_png(blank_picture(10000, 5000, 1, 7)));
  EXPECT_EQ(edge.width, 10000);
  EXPECT_EQ(edge.height, 5000);
  EXPECT_EQ(edge.pixels.back(), 7);
  // The header is all that was weighed: at the budget, a broken file goes on
  // to the decoder and fails for what it is.
  try {
    decode_picture(png_declaring(10000, 5000));
    ADD_FAILURE() << "decoded a picture without its pixels";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).find("大きすぎ"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace mirune
