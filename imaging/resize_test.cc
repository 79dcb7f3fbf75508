/*
 * Tests resizing. Solid colours must come through exactly for every channel count and size, and an
 * unchanged size must copy the bytes. Ramps must land on the centres of the new pixels. Top and
 * band resizes must match the whole resize byte for byte. Sizes that are not positive must throw.
 */
#include "imaging/resize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace mirune {
namespace {

TEST(Resize, SolidPicturesStaySolidInEveryChannelCountAndSize) {
  for (int channels = 1; channels <= 4; ++channels) {
    // Both shrinking and enlarging, down to a single pixel blown up to 400x600.
    for (const auto& [w, h] : {std::pair{1024, 1536}, {300, 400}, {7, 3}, {1, 1}}) {
      SCOPED_TRACE(std::to_string(channels) + " " + std::to_string(w) + "x" + std::to_string(h));
      Picture solid = blank_picture(w, h, channels, 0);
      // Each channel gets its own level (40, 100, 160, 220), so any mixing of channels would
      // change a byte.
      for (size_t i = 0; i < solid.pixels.size(); ++i) solid.pixels[i] = static_cast<unsigned char>(40 + 60 * (i % channels));
      const Picture out = resize_picture(solid, 400, 600);
      ASSERT_EQ(out.width, 400);
      ASSERT_EQ(out.height, 600);
      ASSERT_EQ(out.channels, channels);
      for (size_t i = 0; i < out.pixels.size(); ++i) {
        ASSERT_EQ(out.pixels[i], 40 + 60 * (i % channels)) << i;
      }
    }
  }
}

TEST(Resize, TheSameSizeChangesNothing) {
  Picture p = blank_picture(33, 17, 3, 0);
  // i * 37 wraps to a busy pattern, so even a small blur would show.
  for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<unsigned char>(i * 37);
  EXPECT_EQ(resize_picture(p, 33, 17).pixels, p.pixels);
}

// A ramp stays a ramp (the cubic reproduces straight lines), sampled at the
// centres of the new pixels: off by half a pixel or a scale would show.
TEST(Resize, ARampIsSampledAtTheCentresOfTheNewPixels) {
  for (const auto& [from, to] : {std::pair{256, 100}, {256, 97}, {86, 256}}) {
    // 255 / 255 gives 1 for the 256-pixel ramps and 255 / 85 gives 3 for the 86-pixel one, both
    // reaching 255.
    const int step = 255 / (from - 1);  // a whole number: the ramp is exact
    Picture across = blank_picture(from, 3, 1, 0), down = blank_picture(3, from, 1, 0);
    for (int i = 0; i < from; ++i) {
      const auto v = static_cast<unsigned char>(i * step);
      for (int j = 0; j < 3; ++j) *across.at(i, j) = *down.at(j, i) = v;
    }
    const Picture wide = resize_picture(across, to, 3), tall = resize_picture(down, 3, to);
    const double scale = static_cast<double>(from) / to;
    // Four pixels are skipped at each side, where the clamped edges bend the ramp.
    for (int o = 4; o < to - 4; ++o) {  // clear of the edges
      // The centre of output pixel o in input coordinates: for 256 to 100, o = 10 gives 10.5 *
      // 2.56 - 0.5 = 26.38.
      const double source = (o + 0.5) * scale - 0.5;
      const double want = source * step;
      EXPECT_NEAR(*wide.at(o, 1), want, 0.75) << from << "->" << to << " at " << o;
      EXPECT_NEAR(*tall.at(1, o), want, 0.75) << from << "->" << to << " at " << o;
    }
  }
}

TEST(Resize, TheTopRowsAreThoseOfTheWholeResizeAndBlackBelow) {
  Picture p = blank_picture(90, 120, 3, 0);
  // Truncated to a byte, this gives a busy pattern in which any misplaced row differs.
  for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<unsigned char>((i * 7919) >> 3);
  const Picture whole = resize_picture(p, 40, 55);
  const Picture top = resize_top(p, 40, 55, 30, 50);
  ASSERT_EQ(top.height, 50);
  // 30 rows of 40 pixels of 3 bytes.
  const size_t kept = 30 * 40 * 3;
  EXPECT_TRUE(std::equal(top.pixels.begin(), top.pixels.begin() + kept, whole.pixels.begin()));
  EXPECT_TRUE(std::all_of(top.pixels.begin() + kept, top.pixels.end(), [](unsigned char v) { return v == 0; }));
  // More rows than the box or the picture: as many as both have.
  EXPECT_EQ(resize_top(p, 40, 55, 99, 60).pixels.size(), 40u * 60 * 3);
}

TEST(Resize, BandsDrawnOntoALargerPictureMakeTheWholeResizeAndTouchNothingElse) {
  Picture p = blank_picture(90, 120, 3, 0);
  for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<unsigned char>((i * 7919) >> 3);
  const Picture whole = resize_picture(p, 40, 55);
  // The fill of 200 marks every pixel that no band should touch.
  Picture onto = blank_picture(50, 60, 3, 200);
  // Uneven bands, one past the bottom (cut to the 55 rows), one empty.
  for (const auto& [first, end] : {std::pair{0, 17}, {17, 18}, {18, 40}, {40, 99}, {30, 30}}) {
    // Putting each band at 2 + first makes the bands join into rows 2 to 56.
    resize_band(p, 40, 55, first, end, onto, 6, 2 + first);
  }
  for (int y = 0; y < onto.height; ++y) {
    for (int x = 0; x < onto.width; ++x) {
      const bool inside = x >= 6 && x < 46 && y >= 2 && y < 57;
      const unsigned char* want = inside ? whole.at(x - 6, y - 2) : nullptr;
      for (int c = 0; c < 3; ++c) ASSERT_EQ(onto.at(x, y)[c], inside ? want[c] : 200) << x << "," << y;
    }
  }
  // 11 + 40 = 51 is past the width of 50.
  EXPECT_THROW(resize_band(p, 40, 55, 0, 10, onto, 11, 0), std::runtime_error);  // past the right edge
  // 6 + 55 = 61 is past the height of 60.
  EXPECT_THROW(resize_band(p, 40, 55, 0, 55, onto, 0, 6), std::runtime_error);   // past the bottom
  Picture grey = blank_picture(50, 60, 1, 0);
  // One channel where the picture has three.
  EXPECT_THROW(resize_band(p, 40, 55, 0, 10, grey, 0, 0), std::runtime_error);
}

TEST(Resize, SizesThatAreNotPositiveAreRefused) {
  const Picture p = blank_picture(4, 4, 3, 0);
  EXPECT_THROW(resize_picture(p, 0, 4), std::runtime_error);
  EXPECT_THROW(resize_picture(p, 4, -1), std::runtime_error);
  EXPECT_THROW(resize_picture(Picture{}, 4, 4), std::runtime_error);
}

}  // namespace
}  // namespace mirune
