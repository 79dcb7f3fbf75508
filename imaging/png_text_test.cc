/*
 * Checks that iTXt text added with with_png_text survives without disturbing the image. Pillow
 * must read both the text and the pixels unchanged, and png_text must read the text back. A second
 * write under the same keyword replaces the earlier chunk and leaves other keywords in place.
 * Further tests cover reading a file without its IDAT data, compressed text, the size limit with
 * compressed data that inflates to huge sizes, and broken or invalid input.
 */
#include "imaging/png_text.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "imaging/decode.h"
#include "imaging/deflate.h"
#include "imaging/png.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

const std::string kKeyword = "mirune-recipe";
// Japanese characters, an escaped newline and quotes check that UTF-8 and JSON escapes pass
// through byte for byte.
const std::string kText = R"({"selection": {"name": "ミルネ", "notes": "改行\nと\"引用符\""}, "candidate": 2})";

// The fixed seed makes every call with the same channel count return the same bytes.
std::string noisy_png(int channels) {
  Picture p = blank_picture(61, 37, channels, 0);
  std::mt19937 rng(7);
  for (auto& v : p.pixels) v = static_cast<unsigned char>(rng());
  return encode_png(p);
}

// This is the same CRC-32 that Python's zlib.crc32 computes, so the two sides can be compared as
// numbers.
unsigned long crc_of(const std::vector<unsigned char>& bytes) {
  return crc32(0, bytes.data(), static_cast<uInt>(bytes.size()));
}

// Pillow's reading of a PNG file: the chunk's text, then the CRC-32 of the
// pixels, one per line.
std::string pillow_reading(const std::filesystem::path& file) {
  // The Python program prints the text stored under kKeyword, a newline, and then the CRC-32 of
  // Pillow's pixel bytes.
  const std::string command =
      "/usr/bin/python3 -c 'import sys, zlib; from PIL import Image; im = Image.open(sys.argv[1]); "
      "sys.stdout.buffer.write(im.text[\"" + kKeyword + "\"].encode(\"utf-8\") + b\"\\n\" + "
      "str(zlib.crc32(im.tobytes())).encode())' '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  // An empty result makes the comparison in the test fail rather than stopping it.
  if (!pipe) return "";
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  pclose(pipe);
  return out;
}

TEST(PngText, PillowReadsTheTextAndTheSamePixels) {
  // The command depends on /usr/bin/python3 with Pillow installed.
  if (testing::on_windows()) GTEST_SKIP() << "Pillow is read through the Linux system's python3";
  testing::TempDir dir;
  for (int channels : {3, 4}) {
    const std::string plain = noisy_png(channels);
    const std::string tagged = with_png_text(plain, kKeyword, kText);
    const std::filesystem::path file = dir.path() / ("tagged" + std::to_string(channels) + ".png");
    std::ofstream(file, std::ios::binary) << tagged;

    const Picture before = decode_picture(plain);
    // Adding the chunk must leave the decoded pixels unchanged.
    EXPECT_EQ(decode_picture(tagged).pixels, before.pixels);
    EXPECT_EQ(pillow_reading(file), kText + "\n" + std::to_string(crc_of(before.pixels))) << channels;
    EXPECT_EQ(png_text(tagged, kKeyword), kText);
  }
}

TEST(PngText, WritingAgainReplacesTheChunkAndKeepsTheRest) {
  const std::string plain = noisy_png(3);
  const std::string twice = with_png_text(with_png_text(plain, kKeyword, "old"), kKeyword, "new");
  const std::string other = with_png_text(twice, "other-key", "kept");
  EXPECT_EQ(png_text(other, kKeyword), "new");
  EXPECT_EQ(png_text(other, "other-key"), "kept");
  // Writing a second time gives the same size as writing "new" once, so the "old" chunk was
  // dropped rather than kept alongside.
  EXPECT_EQ(twice.size(), with_png_text(plain, kKeyword, "new").size());
  EXPECT_EQ(png_text(plain, kKeyword), std::nullopt);
}

// What the page uploads: the file without its image data.
TEST(PngText, ReadsAFileWithoutItsImageData) {
  const std::string tagged = with_png_text(noisy_png(3), kKeyword, kText);
  std::string stripped = tagged.substr(0, 8);
  for (size_t at = 8; at < tagged.size();) {
    // Reads the chunk's length as a big-endian value; each chunk takes that length plus 12 bytes.
    const size_t length = (static_cast<unsigned char>(tagged[at]) << 24) | (static_cast<unsigned char>(tagged[at + 1]) << 16) |
                          (static_cast<unsigned char>(tagged[at + 2]) << 8) | static_cast<unsigned char>(tagged[at + 3]);
    if (tagged.compare(at + 4, 4, "IDAT") != 0) stripped += tagged.substr(at, length + 12);
    at += length + 12;
  }
  // With the IDAT chunks gone, little is left beyond the signature, the header, the text and IEND.
  ASSERT_LT(stripped.size(), 400u);
  EXPECT_EQ(png_text(stripped, kKeyword), kText);
}

// `png` with an iTXt chunk `keyword` whose text is the zlib stream `deflated`.
std::string with_compressed_text(std::string png, const std::string& keyword, const std::string& deflated) {
  // Made from an uncompressed chunk: same layout, flag 1, the text deflated.
  std::string data = keyword + std::string("\0\1\0\0\0", 5) + deflated;
  std::string chunk;
  for (int s = 24; s >= 0; s -= 8) chunk += static_cast<char>(data.size() >> s);
  chunk += "iTXt" + data;
  // The CRC skips the 4 length bytes and covers the type and the data.
  const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(chunk.size() - 4));
  for (int s = 24; s >= 0; s -= 8) chunk += static_cast<char>(crc >> s);
  // The last 12 bytes are the empty IEND chunk, so the new chunk is inserted just before it.
  png.insert(png.size() - 12, chunk);
  return png;
}

TEST(PngText, ReadsACompressedChunk) {
  std::string deflated(compressBound(kText.size()), '\0');
  uLongf size = deflated.size();
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(deflated.data()), &size, reinterpret_cast<const Bytef*>(kText.data()),
                     kText.size()), Z_OK);
  deflated.resize(size);
  EXPECT_EQ(png_text(with_compressed_text(noisy_png(1), kKeyword, deflated), kKeyword), kText);
  // A broken stream is no text.
  EXPECT_EQ(png_text(with_compressed_text(noisy_png(1), kKeyword, deflated.substr(0, size / 2)), kKeyword),
            std::nullopt);
}

// 64 MB of zeros in a chunk of 64 KB: refused, stored or compressed, as
// soon as the text passes the limit; up to it, the text is given.
TEST(PngText, TextBeyondTheLimitIsRefused) {
  const std::string png = noisy_png(1);
  const std::string at_limit(MAX_PNG_TEXT_BYTES, 'a');
  // Text of exactly the limit is given, whether it is compressed or stored.
  EXPECT_EQ(png_text(with_compressed_text(png, kKeyword, zlib_compress(at_limit, 6)), kKeyword), at_limit);
  EXPECT_EQ(png_text(with_png_text(png, kKeyword, at_limit), kKeyword), at_limit);

  const std::string bomb = zlib_compress(std::string(size_t{64} << 20, '\0'), 9);
  ASSERT_LT(bomb.size(), 100'000u);
  // Each of these is over the limit: the 64 MB stream, and one byte past it in compressed and in
  // stored form.
  for (const std::string& refused : {with_compressed_text(png, kKeyword, bomb),
                                     with_compressed_text(png, kKeyword, zlib_compress(at_limit + "a", 6)),
                                     with_png_text(png, kKeyword, at_limit + "a")}) {
    EXPECT_THROW(png_text(refused, kKeyword), std::runtime_error);
  }
  // Another keyword's text is not read at all.
  EXPECT_EQ(png_text(with_compressed_text(png, "other-key", bomb), kKeyword), std::nullopt);
}

TEST(PngText, BrokenInputs) {
  const std::string tagged = with_png_text(noisy_png(3), kKeyword, kText);
  std::string bad_crc = tagged;
  // The file ends with the 12-byte IEND and then the 4-byte CRC, so 5 bytes before IEND is the
  // last byte of the text.
  bad_crc[bad_crc.size() - 12 - 5] ^= 1;  // the last byte of the text
  EXPECT_EQ(png_text(bad_crc, kKeyword), std::nullopt);
  EXPECT_EQ(png_text("GIF89a", kKeyword), std::nullopt);
  EXPECT_EQ(png_text("", kKeyword), std::nullopt);
  // png_text still gives the text when IEND is missing, because the chunk was visited before the
  // walk stopped.
  EXPECT_EQ(png_text(tagged.substr(0, tagged.size() - 12), kKeyword), kText);  // no IEND: the text is still there

  EXPECT_THROW(with_png_text("not a png", kKeyword, "x"), std::runtime_error);
  // with_png_text needs the IEND chunk that png_text can do without.
  EXPECT_THROW(with_png_text(tagged.substr(0, tagged.size() - 12), kKeyword, "x"), std::runtime_error);
  EXPECT_THROW(with_png_text(tagged, "", "x"), std::runtime_error);
  // Eighty characters is one more than the 79 a keyword may have.
  EXPECT_THROW(with_png_text(tagged, std::string(80, 'k'), "x"), std::runtime_error);
}

}  // namespace
}  // namespace mirune
