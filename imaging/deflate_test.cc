#include "imaging/deflate.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace mirune {
namespace {

std::string counting(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 7 % 251);
  return text;
}

// Whichever half is built (libdeflate, or zlib with MIRUNE_PNG_ZLIB): a
// stream is given whole up to the limit and refused past it, however far
// past; one broken or cut short is an error.
TEST(Deflate, InflatingStopsAtTheLimit) {
  const size_t limit = 100'000;
  for (size_t size : {size_t{0}, size_t{1}, size_t{5000}, limit - 1, limit}) {
    const std::string text = counting(size);
    EXPECT_EQ(zlib_inflate_at_most(zlib_compress(text, 6), limit), text) << size;
    EXPECT_EQ(zlib_inflate_at_most(zlib_compress(text, 6) + "trailing bytes", limit), text) << size;
  }
  for (size_t size : {limit + 1, size_t{3} * limit, size_t{64} << 20}) {
    const bool zeros = size > 100 * limit;  // a bomb: 64 MB in about 64 KB
    EXPECT_EQ(zlib_inflate_at_most(zlib_compress(zeros ? std::string(size, '\0') : counting(size), 1), limit),
              std::nullopt) << size;
  }
  EXPECT_EQ(zlib_inflate_at_most(zlib_compress("", 6), 0), "");
  EXPECT_EQ(zlib_inflate_at_most(zlib_compress("x", 6), 0), std::nullopt);

  const std::string stream = zlib_compress(counting(50'000), 6);
  std::string broken = stream;
  broken[broken.size() / 2] ^= 0x55;
  broken[broken.size() - 1] ^= 0x55;  // the checksum too, whatever the blocks make of it
  for (const std::string& bad : {stream.substr(0, stream.size() / 2), stream.substr(0, stream.size() - 2), broken,
                                 std::string("not a stream")}) {
    EXPECT_THROW(zlib_inflate_at_most(bad, limit), std::runtime_error) << bad.size();
  }
}

}  // namespace
}  // namespace mirune
