#include "imaging/png.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace mirune {
namespace {

void put_be32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void put_chunk(std::string& png, const char* type, const std::string& data) {
  put_be32(png, static_cast<uint32_t>(data.size()));
  const size_t start = png.size();
  png += type;
  png += data;
  const auto* crc_from = reinterpret_cast<const Bytef*>(png.data() + start);
  put_be32(png, static_cast<uint32_t>(crc32(0, crc_from, static_cast<uInt>(png.size() - start))));
}

// PNG's colour type for 1 to 4 channels.
char colour_type(int channels) {
  static const char types[] = {0, 4, 2, 6};
  return types[channels - 1];
}

// Rows [first, end) with the Sub filter, each after its filter byte: cheap,
// and it lets zlib's fast levels squeeze photographs and flat areas alike.
std::string filtered_rows(const Picture& picture, int first, int end) {
  const size_t row = static_cast<size_t>(picture.width) * picture.channels;
  const size_t step = static_cast<size_t>(picture.channels);
  std::string filtered(static_cast<size_t>(end - first) * (row + 1), '\0');
  for (int y = first; y < end; ++y) {
    const unsigned char* in = picture.at(0, y);
    unsigned char* out = reinterpret_cast<unsigned char*>(&filtered[(y - first) * (row + 1)]);
    out[0] = 1;
    for (size_t i = 0; i < step; ++i) out[i + 1] = in[i];
    for (size_t i = step; i < row; ++i) out[i + 1] = static_cast<unsigned char>(in[i] - in[i - step]);
  }
  return filtered;
}

// Pictures are compressed in pieces of at least this many bytes, one thread
// a piece, a piece per core at most.
constexpr size_t kPieceBytes = size_t{1} << 20;
// Deflate's window: a piece is primed with this much of the data before it,
// so that cutting the stream costs almost nothing in size.
constexpr size_t kWindow = 32768;

// One run of rows as raw deflate; all but the last piece end on a byte
// boundary (a sync flush), so that the pieces join into one stream.
struct Piece {
  std::string deflated;
  uLong adler = 1;   // of the piece's own bytes
  uLong length = 0;  // of the piece's own bytes
  std::string error;
};

void deflate_rows(const Picture& picture, int first, int end, bool last, int level, Piece& piece) {
  const size_t line = static_cast<size_t>(picture.width) * picture.channels + 1;
  const int primed = std::max(0, first - static_cast<int>((kWindow + line - 1) / line));
  const std::string filtered = filtered_rows(picture, primed, end);
  const size_t skip = static_cast<size_t>(first - primed) * line;
  const auto* bytes = reinterpret_cast<const Bytef*>(filtered.data());
  piece.length = static_cast<uLong>(filtered.size() - skip);
  piece.adler = adler32(adler32(0, Z_NULL, 0), bytes + skip, static_cast<uInt>(piece.length));

  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    piece.error = "PNG を作れません（zlib を使えません）";
    return;
  }
  const size_t primer = std::min(skip, kWindow);
  if (primer > 0) deflateSetDictionary(&stream, bytes + skip - primer, static_cast<uInt>(primer));
  piece.deflated.resize(deflateBound(&stream, piece.length) + 16);  // and the sync flush's empty block
  stream.next_in = const_cast<Bytef*>(bytes + skip);
  stream.avail_in = static_cast<uInt>(piece.length);
  stream.next_out = reinterpret_cast<Bytef*>(piece.deflated.data());
  stream.avail_out = static_cast<uInt>(piece.deflated.size());
  const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool done = last ? result == Z_STREAM_END : result == Z_OK && stream.avail_in == 0 && stream.avail_out > 0;
  piece.deflated.resize(stream.total_out);
  deflateEnd(&stream);
  if (!done) piece.error = "PNG を作れません（圧縮に失敗）";
}

// The zlib stream of the filtered picture, its pieces compressed in parallel.
std::string zlib_stream(const Picture& picture, int level) {
  const size_t line = static_cast<size_t>(picture.width) * picture.channels + 1;
  const size_t total = line * picture.height;
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const int count = static_cast<int>(std::clamp<size_t>(total / kPieceBytes, 1, std::min<size_t>(cores, picture.height)));
  std::vector<Piece> pieces(count);
  std::vector<std::thread> threads;
  for (int k = 0; k < count; ++k) {
    const int first = static_cast<int>(static_cast<long long>(picture.height) * k / count);
    const int end = static_cast<int>(static_cast<long long>(picture.height) * (k + 1) / count);
    const bool last = k == count - 1;
    if (last) {
      deflate_rows(picture, first, end, last, level, pieces[k]);
    } else {
      threads.emplace_back(deflate_rows, std::cref(picture), first, end, last, level, std::ref(pieces[k]));
    }
  }
  for (std::thread& thread : threads) thread.join();
  // A zlib header (a 32 KB window; the level only as a hint), the pieces in
  // order, and the Adler-32 of all the bytes.
  static const char kLevelHints[] = {0x01, 0x01, 0x5E, 0x5E, 0x5E, 0x5E, static_cast<char>(0x9C),
                                     static_cast<char>(0xDA), static_cast<char>(0xDA), static_cast<char>(0xDA)};
  std::string stream = {'\x78', kLevelHints[std::clamp(level, 0, 9)]};
  uLong adler = adler32(0, Z_NULL, 0);
  for (const Piece& piece : pieces) {
    if (!piece.error.empty()) throw std::runtime_error(piece.error);
    stream += piece.deflated;
    adler = adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.length));
  }
  put_be32(stream, static_cast<uint32_t>(adler));
  return stream;
}

}  // namespace

std::string encode_png(const Picture& picture, int level) {
  if (picture.width <= 0 || picture.height <= 0 || picture.channels < 1 || picture.channels > 4 ||
      picture.pixels.size() != static_cast<size_t>(picture.width) * picture.height * picture.channels) {
    throw std::runtime_error("PNG を作れません（" + std::to_string(picture.width) + "×" +
                             std::to_string(picture.height) + "）");
  }
  if (level < 0 || level > 9) throw std::runtime_error("PNG の圧縮の強さは 0 から 9 までです");
  const std::string packed = zlib_stream(picture, level);
  std::string header;
  put_be32(header, static_cast<uint32_t>(picture.width));
  put_be32(header, static_cast<uint32_t>(picture.height));
  header += '\x08';  // 8 bits a channel
  header += colour_type(picture.channels);
  header.append(3, '\0');  // deflate, adaptive filters, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  return png;
}

}  // namespace mirune
