/*
 * Checks picture_size on headers made by this program's PNG, JPEG and WebP encoders, by stb's BMP
 * and TGA writers and by a hand-built GIF, and on inputs with no header or an impossible size.
 */
#include "imaging/picture_size.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <webp/encode.h>

#include <string>
#include <vector>

#include "imaging/encode.h"

namespace mirune {
namespace {

// Collects stb writer output into a string, the same way encode.cc does.
void append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

TEST(PictureSize, EachFormatTellsItsSizeFromItsHeader) {
  const Picture picture = blank_picture(7, 3, 3, 50);
  std::string bmp, tga;
  ASSERT_TRUE(stbi_write_bmp_to_func(append, &bmp, 7, 3, 3, picture.pixels.data()));
  ASSERT_TRUE(stbi_write_tga_to_func(append, &tga, 7, 3, 3, picture.pixels.data()));
  const std::string png = encode_picture(picture, ".png");
  const std::string gif("GIF89a\x07\x00\x03\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                        ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;", 35);
  // A PNG cut to 24 bytes still holds its whole IHDR size fields, so its size must be read without
  // decoding.
  for (const std::string& bytes : {png, png.substr(0, 24), encode_picture(picture, ".jpg"),
                                   encode_picture(picture, ".webp"), gif, bmp, tga}) {
    const std::optional<PictureSize> size = picture_size(bytes);
    ASSERT_TRUE(size) << bytes.substr(0, 4);
    EXPECT_EQ(size->width, 7);
    EXPECT_EQ(size->height, 3);
  }
}

TEST(PictureSize, NothingWithoutAReadableHeader) {
  std::string png = encode_picture(blank_picture(7, 3, 3, 50), ".png");
  std::string no_width = png, huge_width = png;
  no_width.replace(16, 4, std::string(4, '\0'));
  // Setting the top bit makes the width at least 2^31, which png_size rejects as above INT32_MAX.
  huge_width[16] = '\x80';  // 2^31 and more: no PNG
  for (const std::string& bytes : {std::string(), std::string("not a picture at all"), png.substr(0, 20), no_width,
                                   huge_width, std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)}) {
    EXPECT_FALSE(picture_size(bytes)) << bytes.size();
  }
}

}  // namespace
}  // namespace mirune
