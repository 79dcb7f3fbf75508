/*
 * Checks the PNG writer and plain reader against stb_image and zlib, which serve as references
 * that do not share this code. Noise pictures are written with encode_png and must come back
 * exactly through both stb_image and decode_plain_png. HandPng builds files byte by byte: chosen
 * filters per row, any header, extra chunks and small IDAT pieces. Those files test the reader's
 * unfiltering, joining of IDAT data, refusals and errors, and the data-size check that runs before
 * stb_image.
 */
#include "imaging/png.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <stdexcept>

#include "imaging/decode.h"
#include "imaging/deflate.h"

namespace mirune {
namespace {

// Byte i is random where (i / 97) % 3 is 0 and otherwise i / 500 cut to a byte. For example, bytes
// 0 to 96 are random, bytes 97 to 290 follow the slow ramp, and random bytes start again at 291.
Picture noise(int width, int height, int channels, unsigned seed) {
  Picture p = blank_picture(width, height, channels, 0);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < p.pixels.size(); ++i) {
    // Soft areas and noise, so that every filter and match length occurs.
    p.pixels[i] = static_cast<unsigned char>((i / 97) % 3 == 0 ? rng() : i / 500);
  }
  return p;
}

// What stb_image makes of PNG bytes, with the channels the file stores.
Picture stb_decode(const std::string& png) {
  // A failed load is recorded as a test failure, and an empty picture is returned so that the
  // comparisons after it fail as well.
  Picture p;
  unsigned char* data = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                                              static_cast<int>(png.size()), &p.width, &p.height, &p.channels, 0);
  EXPECT_NE(data, nullptr) << stbi_failure_reason();
  if (data) p.pixels.assign(data, data + static_cast<size_t>(p.width) * p.height * p.channels);
  stbi_image_free(data);
  return p;
}

void put_be32(std::string& out, uint32_t v) {
  // The most significant byte comes first, and each char keeps only the low 8 bits of the shifted
  // value.
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>(v >> s);
}

void put_chunk(std::string& png, const std::string& type, const std::string& data) {
  put_be32(png, static_cast<uint32_t>(data.size()));
  const std::string body = type + data;
  png += body;
  // The CRC covers the type and the data but not the length, so it is computed over `body`.
  put_be32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A PNG written by hand: row y with filter `filter_of(y)` (PNG's own
// definitions, straight from the standard), any IHDR, extra chunks before
// the pixels, the pixel data split into IDAT chunks of `idat_size`; IHDR may
// state fewer rows than the data holds.
struct HandPng {
  // Only these IHDR fields are varied. The data is always written as 8-bit rows without
  // interlacing, so a file with another depth or with interlacing is used only where its header
  // alone decides the result.
  int bit_depth = 8, colour_type = 2, interlace = 0;
  int stated_height = 0;  // 0: the picture's
  // These chunks are written in order between IHDR and the first IDAT.
  std::vector<std::pair<std::string, std::string>> extra;
  size_t idat_size = 1000;

  std::string make(const Picture& p, int (*filter_of)(int)) const {
    const size_t row = static_cast<size_t>(p.width) * p.channels;
    std::string raw;
    for (int y = 0; y < p.height; ++y) {
      const int f = filter_of(y);
      raw += static_cast<char>(f);
      for (size_t i = 0; i < row; ++i) {
        const int x = p.pixels[y * row + i];
        // Here a, b and c are the left, upper and upper-left bytes of the same channel, and each
        // is zero outside the picture.
        const int a = i >= static_cast<size_t>(p.channels) ? p.pixels[y * row + i - p.channels] : 0;
        const int b = y > 0 ? p.pixels[(y - 1) * row + i] : 0;
        const int c = y > 0 && i >= static_cast<size_t>(p.channels) ? p.pixels[(y - 1) * row + i - p.channels] : 0;
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        // The array is indexed by filter type. (a + b) / 2 rounds down because both values are
        // non-negative.
        const int predicted[] = {0, a, b, (a + b) / 2, paeth};
        // The char cast wraps the difference modulo 256. A filter above 4 stores the bytes with no
        // prediction, which is how the test below writes an invalid filter type.
        raw += static_cast<char>(x - (f <= 4 ? predicted[f] : 0));
      }
    }
    // The stream is compressed whole at level 6 and only then cut into IDAT chunks of `idat_size`
    // bytes.
    uLongf size = compressBound(raw.size());
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 6);
    packed.resize(size);
    std::string header;
    put_be32(header, p.width);
    put_be32(header, stated_height > 0 ? stated_height : p.height);
    header += {static_cast<char>(bit_depth), static_cast<char>(colour_type), 0, 0, static_cast<char>(interlace)};
    std::string png = "\x89PNG\r\n\x1a\n";
    put_chunk(png, "IHDR", header);
    for (const auto& [type, data] : extra) put_chunk(png, type, data);
    for (size_t at = 0; at < packed.size(); at += idat_size) put_chunk(png, "IDAT", packed.substr(at, idat_size));
    put_chunk(png, "IEND", "");
    return png;
  }
};

// Maps 1 to 4 channels to PNG colour types 0 (grey), 4 (grey and alpha), 2 (RGB) and 6 (RGBA).
int colour_type_of(int channels) { return std::vector<int>{0, 4, 2, 6}[channels - 1]; }

TEST(PngWrite, EveryChannelCountRoundTripsThroughStbAndOurReader) {
  // 700 x 900 x 4 is over a megabyte: written in pieces where there are cores.
  for (const auto& [width, height] : {std::pair{1, 1}, {3, 2}, {257, 31}, {700, 900}}) {
    for (int channels = 1; channels <= 4; ++channels) {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(channels));
      const Picture picture = noise(width, height, channels, width + channels);
      const std::string png = encode_png(picture);
      const Picture by_stb = stb_decode(png);
      EXPECT_EQ(by_stb.channels, channels);
      EXPECT_EQ(by_stb.pixels, picture.pixels);
      const std::optional<Picture> ours = decode_plain_png(png);
      ASSERT_TRUE(ours);
      EXPECT_EQ(ours->channels, channels);
      EXPECT_EQ(ours->pixels, picture.pixels);
    }
  }
}

TEST(PngWrite, EveryLevelWritesAReadableFileAndBadInputIsRefused) {
  const Picture picture = noise(300, 200, 3, 1);
  // Levels 0 to 9 must produce readable files, while 10 lies outside zlib's range.
  for (int level : {0, 1, 6, 9}) EXPECT_EQ(stb_decode(encode_png(picture, level)).pixels, picture.pixels) << level;
  EXPECT_THROW(encode_png(picture, 10), std::runtime_error);
  EXPECT_THROW(encode_png(Picture{}), std::runtime_error);
  Picture five = picture;
  five.channels = 5;
  EXPECT_THROW(encode_png(five), std::runtime_error);
  Picture short_pixels = picture;
  short_pixels.pixels.pop_back();
  EXPECT_THROW(encode_png(short_pixels), std::runtime_error);
}

TEST(PngRead, EveryFilterAndChannelCountInSmallIdatChunks) {
  for (int channels = 1; channels <= 4; ++channels) {
    const Picture picture = noise(61, 40, channels, 9 + channels);
    HandPng hand;
    hand.colour_type = colour_type_of(channels);
    hand.idat_size = 100;
    // One order cycles the filters 0 to 4 and the other cycles 4 down to 0, so each filter follows
    // different neighbours. Chunks of 100 bytes make the reader join many IDAT pieces.
    for (auto filter_of : {+[](int y) { return y % 5; }, +[](int y) { return 4 - y % 5; }}) {
      const std::string png = hand.make(picture, filter_of);
      ASSERT_EQ(stb_decode(png).pixels, picture.pixels) << "the hand-made file itself";
      const std::optional<Picture> ours = decode_plain_png(png);
      ASSERT_TRUE(ours);
      EXPECT_EQ(ours->pixels, picture.pixels) << channels;
    }
  }
}

TEST(PngRead, PixelDataBeyondTheStatedRowsIsLeftUnread) {
  // Some writers leave more in the stream than the header asks for.
  for (int extra_rows : {1, 300}) {
    const Picture picture = noise(70, 20 + extra_rows, 3, 4);
    HandPng hand;
    hand.stated_height = 20;
    // The header states 20 rows while the data holds 20 plus `extra_rows`.
    const std::optional<Picture> ours = decode_plain_png(hand.make(picture, [](int y) { return y % 5; }));
    ASSERT_TRUE(ours);
    ASSERT_EQ(ours->height, 20);
    // Compares the 20 decoded rows with the first 20 rows of the larger picture.
    EXPECT_TRUE(std::equal(ours->pixels.begin(), ours->pixels.end(), picture.pixels.begin())) << extra_rows;
  }
}

TEST(PngRead, OtherKindsAreLeftToStbImage) {
  const Picture rgb = noise(8, 8, 3, 3);
  auto none = [](int) { return 0; };
  // Each of these files differs from a plain 8-bit RGB file in exactly one respect.
  HandPng palette, deep, interlaced, keyed;
  palette.colour_type = 3;
  palette.extra = {{"PLTE", std::string(9, '\0')}};
  deep.bit_depth = 16;
  interlaced.interlace = 1;
  keyed.extra = {{"tRNS", std::string(6, '\0')}};
  for (const HandPng* kind : {&palette, &deep, &interlaced, &keyed}) {
    // These files must give nothing rather than throw, so that another reader can take them.
    EXPECT_FALSE(decode_plain_png(kind->make(rgb, none)));
  }
  EXPECT_FALSE(decode_plain_png("GIF89a"));
  EXPECT_FALSE(decode_plain_png(""));
}

TEST(PngRead, BrokenFilesFailWithAReasonAndNeverCrash) {
  const std::string png = encode_png(noise(120, 80, 3, 5));
  // Cut anywhere after the signature: an error, or (cut inside IEND) the picture.
  for (size_t keep = 8; keep < png.size(); keep += 97) {
    try {
      decode_plain_png(png.substr(0, keep));
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()), "") << keep;
    }
  }
  EXPECT_THROW(decode_plain_png(png.substr(0, png.size() / 2)), std::runtime_error);

  // A header that asks for far more pixels than its data can hold.
  HandPng hand;
  std::string huge = hand.make(noise(4, 4, 3, 1), [](int) { return 0; });
  // IHDR's data starts at offset 16, after the 8-byte signature, the length and the type. At RGB,
  // 4096 rows of 1 + 4096 × 3 bytes need about 50 MB, far more than the few bytes of data can
  // inflate to.
  huge.replace(16, 8, std::string("\x00\x00\x10\x00\x00\x00\x10\x00", 8));  // 4096 x 4096
  EXPECT_THROW(decode_plain_png(huge), std::runtime_error);

  // A filter type beyond Paeth.
  std::string bad_filter = hand.make(noise(4, 4, 3, 1), [](int y) { return y == 2 ? 5 : 0; });
  // Row 2 carries filter type 5, so the error comes from unfiltering after inflation.
  EXPECT_THROW(decode_plain_png(bad_filter), std::runtime_error);

  std::string no_header = png;
  // Offset 12 is the first letter of the first chunk's type, so the first chunk is no longer IHDR.
  no_header[12] = 'X';  // IHDR renamed
  EXPECT_THROW(decode_plain_png(no_header), std::runtime_error);
}

// stb_image inflates a PNG's data whole before it looks at a pixel: data
// far beyond what the header's picture needs is refused first.
TEST(PngRead, DataFarBeyondThePictureIsRefusedBeforeStbImage) {
  const Picture rgb = noise(9, 7, 3, 3);
  auto sub = [](int y) { return y % 2; };
  HandPng palette, deep, interlaced, keyed;
  palette.colour_type = 3;
  palette.extra = {{"PLTE", std::string(9, '\0')}};
  deep.bit_depth = 16;
  interlaced.interlace = 1;
  keyed.extra = {{"tRNS", std::string(6, '\0')}};
  for (const HandPng* kind : {&palette, &deep, &interlaced, &keyed}) {
    // Each of these kinds holds only its own small data, so the check must let every one of them
    // pass.
    EXPECT_NO_THROW(check_png_data_size(kind->make(rgb, sub))) << kind->colour_type << kind->bit_depth;
  }
  HandPng more_rows = interlaced;  // interlaced, 7 rows stated, 40 held: some writers leave more
  more_rows.stated_height = 7;
  // Forty rows of 9 × 3 bytes plus filter bytes come to 1120 bytes, well inside the megabyte
  // allowance over twice the stated picture.
  EXPECT_NO_THROW(check_png_data_size(more_rows.make(noise(9, 40, 3, 3), sub)));

  // A 4 x 4 palette picture whose data inflates to 16 MB.
  std::string bomb = "\x89PNG\r\n\x1a\n";
  put_chunk(bomb, "IHDR", std::string("\0\0\0\x04\0\0\0\x04\x08\x03\0\0\0", 13));
  put_chunk(bomb, "PLTE", std::string(3, '\0'));
  // Sixteen megabytes of zeros compress to a small stream, which the assertion below confirms is
  // under 100 KB.
  put_chunk(bomb, "IDAT", zlib_compress(std::string(size_t{16} << 20, '\0'), 1));
  put_chunk(bomb, "IEND", "");
  ASSERT_LT(bomb.size(), 100'000u);
  // A 4 × 4 picture at 8 bits needs 20 bytes, so the limit is 40 bytes plus a megabyte, and 16 MB
  // exceeds it.
  EXPECT_THROW(check_png_data_size(bomb), std::runtime_error);
  EXPECT_THROW(decode_picture(bomb), std::runtime_error);
  // Bytes that are not a PNG pass without error, since the check says nothing about them.
  EXPECT_NO_THROW(check_png_data_size("GIF89a"));
}

}  // namespace
}  // namespace mirune
