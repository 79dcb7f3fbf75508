/*
 * Encodes a picture of 8-bit samples with 1 to 4 channels as PNG bytes. encode_png checks the
 * sizes and the level, Sub-filters every row through filtered_rows, and compresses the rows with
 * zlib_compress at that level. It then writes the signature and the IHDR, IDAT and IEND chunks
 * through put_chunk. Each chunk is its length, type, data and a CRC-32 taken over type and data.
 */
#include "imaging/png.h"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>

#include "imaging/deflate.h"

namespace mirune {
namespace {

void put_be32(std::string& out, uint32_t value) {
  // Most significant byte first, as PNG wants: 300 becomes 00 00 01 2C.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void put_chunk(std::string& png, const char* type, const std::string& data) {
  put_be32(png, static_cast<uint32_t>(data.size()));
  // The CRC covers type and data but not the length, so it starts here, after the length.
  const size_t start = png.size();
  png += type;
  png += data;
  const auto* crc_from = reinterpret_cast<const Bytef*>(png.data() + start);
  put_be32(png, static_cast<uint32_t>(crc32(0, crc_from, static_cast<uInt>(png.size() - start))));
}

// PNG's colour type for 1 to 4 channels.
char colour_type(int channels) {
  static const char types[] = {0, 4, 2, 6};
  // Grey, grey with alpha, RGB and RGBA; the index is only valid for 1 to 4 channels, which
  // encode_png checks first.
  return types[channels - 1];
}

// Every row with the Sub filter, after its filter byte: cheap, and it lets
// the fast levels squeeze photographs and flat areas alike.
std::string filtered_rows(const Picture& picture) {
  const size_t row = static_cast<size_t>(picture.width) * picture.channels;
  const size_t step = static_cast<size_t>(picture.channels);
  // Each row carries one filter byte ahead of its samples, hence row + 1 bytes a row.
  std::string filtered(static_cast<size_t>(picture.height) * (row + 1), '\0');
  for (int y = 0; y < picture.height; ++y) {
    const unsigned char* in = picture.at(0, y);
    unsigned char* out = reinterpret_cast<unsigned char*>(&filtered[y * (row + 1)]);
    out[0] = 1;
    for (size_t i = 0; i < step; ++i) out[i + 1] = in[i];
    // Each byte minus the same channel one pixel left, wrapping mod 256: 10 then 3 stores 249. The
    // first pixel is copied as is, since its left neighbour counts as 0.
    for (size_t i = step; i < row; ++i) out[i + 1] = static_cast<unsigned char>(in[i] - in[i - step]);
  }
  return filtered;
}

}  // namespace

std::string encode_png(const Picture& picture, int level) {
  if (picture.width <= 0 || picture.height <= 0 || picture.channels < 1 || picture.channels > 4 ||
      picture.pixels.size() != static_cast<size_t>(picture.width) * picture.height * picture.channels) {
    throw std::runtime_error("PNG を作れません（" + std::to_string(picture.width) + "×" +
                             std::to_string(picture.height) + "）");
  }
  if (level < 0 || level > 9) throw std::runtime_error("PNG の圧縮の強さは 0 から 9 までです");
  const std::string packed = zlib_compress(filtered_rows(picture), level);
  std::string header;
  put_be32(header, static_cast<uint32_t>(picture.width));
  put_be32(header, static_cast<uint32_t>(picture.height));
  header += '\x08';  // 8 bits a channel
  header += colour_type(picture.channels);
  header.append(3, '\0');  // deflate, adaptive filters, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  // IEND has no data, so its length is 0 and its CRC covers only the type.
  put_chunk(png, "IEND", "");
  return png;
}

}  // namespace mirune
