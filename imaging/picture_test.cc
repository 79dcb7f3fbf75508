/*
 * Checks convert_channels on single pixels for each layout change the header describes, against
 * values worked out by hand, and checks that paste clips pieces over any edge and refuses
 * mismatched channel counts.
 */
#include "imaging/picture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace mirune {
namespace {

// A 1 by 1 picture whose channel count is the number of values given.
Picture one_pixel(std::vector<unsigned char> channels) {
  Picture p;
  p.width = p.height = 1;
  p.channels = static_cast<int>(channels.size());
  p.pixels = std::move(channels);
  return p;
}

TEST(ConvertChannels, EveryPairKeepsColourAndAlphaAsDocumented) {
  struct Case {
    std::vector<unsigned char> from;
    int channels;
    std::vector<unsigned char> want;
  } cases[] = {
      {{90}, 3, {90, 90, 90}},                      // grey widened
      {{90}, 4, {90, 90, 90, 255}},                 // a missing alpha is opaque
      {{90, 7}, 4, {90, 90, 90, 7}},                // alpha kept
      {{90, 7}, 1, {90}},                           // alpha dropped, not blended
      {{10, 200, 30, 0}, 3, {10, 200, 30}},         // likewise for colour
      {{10, 200, 30}, 2, {124, 255}},               // luma, and opaque
      {{255, 255, 255}, 1, {255}},                  // white stays white
      {{0, 0, 1}, 1, {0}},                          // rounding: 7471 + 0x8000 < 0x10000
      {{200, 100, 50, 9}, 1, {124}},                // (200*19595 + 100*38470 + 50*7471 + 32768) >> 16
      {{1, 2, 3}, 3, {1, 2, 3}},                    // unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from.size()) + "->" + std::to_string(c.channels));
    const Picture out = convert_channels(one_pixel(c.from), c.channels);
    EXPECT_EQ(out.channels, c.channels);
    EXPECT_EQ(out.pixels, c.want);
  }
  // Channel counts outside 1 to 4 throw rather than being read as some other layout.
  EXPECT_THROW(convert_channels(one_pixel({1, 2, 3}), 5), std::runtime_error);
  EXPECT_THROW(convert_channels(one_pixel({1, 2, 3}), 0), std::runtime_error);
}

TEST(Paste, PiecesOverTheEdgesAreCutOff) {
  Picture onto = blank_picture(4, 3, 1, 0);
  const Picture piece = blank_picture(2, 2, 1, 9);
  paste(onto, piece, -1, -1);  // only its bottom-right pixel lands
  paste(onto, piece, 3, 2);    // only its top-left pixel lands
  paste(onto, piece, 9, 0);    // nothing lands
  // Row by row: the first paste lands at (0,0), the second at (3,2), and the third lies wholly
  // right of the 4-wide picture.
  EXPECT_EQ(onto.pixels, (std::vector<unsigned char>{9, 0, 0, 0,  //
                                                     0, 0, 0, 0,  //
                                                     0, 0, 0, 9}));
  // A 3-channel piece on a 1-channel picture throws before anything is copied.
  EXPECT_THROW(paste(onto, blank_picture(1, 1, 3, 0), 0, 0), std::runtime_error);
}

}  // namespace
}  // namespace mirune
