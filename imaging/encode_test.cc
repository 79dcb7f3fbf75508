/*
 * Checks that the extension alone, in any case, chooses the format, by the leading bytes of each
 * result and by decoding it back, and that other extensions are refused.
 */
#include "imaging/encode.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "imaging/decode.h"

namespace mirune {
namespace {

TEST(Encode, TheExtensionChoosesTheFormatInAnyCase) {
  Picture rgba = blank_picture(5, 4, 4, 0);
  // Alpha bytes get 90 and colour bytes 200, so a lossless round trip must give back exactly these
  // values, alpha included.
  for (size_t i = 0; i < rgba.pixels.size(); ++i) rgba.pixels[i] = static_cast<unsigned char>(i % 4 == 3 ? 90 : 200);
  struct Case {
    const char* extension;
    std::string_view magic;
    int channels;  // as stored
  } cases[] = {
      {".png", "\x89PNG", 4}, {".PNG", "\x89PNG", 4},     {".webp", "RIFF", 4},
      {".jpg", "\xff\xd8", 3}, {".JPEG", "\xff\xd8", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    const std::string bytes = encode_picture(rgba, c.extension);
    EXPECT_EQ(bytes.substr(0, c.magic.size()), c.magic);
    const Picture back = decode_picture(bytes);
    EXPECT_EQ(back.width, 5);
    EXPECT_EQ(back.channels, c.channels);
    if (c.channels == 4) {
      EXPECT_EQ(back.pixels, rgba.pixels);  // lossless, alpha kept
    }
  }
  // JPEG is lossy, so a flat grey picture decoded as one channel only has to come back within 2 of
  // 77.
  EXPECT_NEAR(decode_picture(encode_picture(blank_picture(8, 8, 1, 77), ".jpg"), 1).pixels[0], 77, 2);
}

TEST(Encode, OtherExtensionsAreRefusedWithTheirName) {
  try {
    encode_picture(blank_picture(1, 1, 3, 0), ".gif");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(".gif"), std::string::npos);
  }
  // An empty extension matches no format and throws as well.
  EXPECT_THROW(encode_picture(blank_picture(1, 1, 3, 0), ""), std::runtime_error);
}

}  // namespace
}  // namespace mirune
