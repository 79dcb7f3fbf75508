#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "imaging/deflate.h"
#include "imaging/zlib_stream.h"

namespace mirune {
namespace {

void put_be32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Data is compressed in pieces of at least this many bytes, one thread a
// piece, a piece per core at most: zlib alone is too slow for large pictures.
constexpr size_t kPieceBytes = size_t{1} << 20;
// Deflate's window: a piece is primed with this much of the data before it,
// so that cutting the stream costs almost nothing in size.
constexpr size_t kWindow = 32768;

// One run of the data as raw deflate; all but the last piece end on a byte
// boundary (a sync flush), so that the pieces join into one stream.
struct Piece {
  std::string deflated;
  uLong adler = 1;  // of the piece's own bytes
  std::string error;
};

void deflate_piece(std::string_view data, size_t first, size_t end, bool last, int level, Piece& piece) {
  const auto* bytes = reinterpret_cast<const Bytef*>(data.data());
  const uInt length = static_cast<uInt>(end - first);
  piece.adler = adler32(adler32(0, Z_NULL, 0), bytes + first, length);
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    piece.error = "PNG を作れません（zlib を使えません）";
    return;
  }
  const size_t primer = std::min(first, kWindow);
  if (primer > 0) deflateSetDictionary(&stream, bytes + first - primer, static_cast<uInt>(primer));
  piece.deflated.resize(deflateBound(&stream, length) + 16);  // and the sync flush's empty block
  stream.next_in = const_cast<Bytef*>(bytes + first);
  stream.avail_in = length;
  stream.next_out = reinterpret_cast<Bytef*>(piece.deflated.data());
  stream.avail_out = static_cast<uInt>(piece.deflated.size());
  const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool done = last ? result == Z_STREAM_END : result == Z_OK && stream.avail_in == 0 && stream.avail_out > 0;
  piece.deflated.resize(stream.total_out);
  deflateEnd(&stream);
  if (!done) piece.error = "PNG を作れません（圧縮に失敗）";
}

}  // namespace

std::string zlib_compress(std::string_view data, int level) {
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t count = std::clamp<size_t>(data.size() / kPieceBytes, 1, cores);
  std::vector<Piece> pieces(count);
  std::vector<std::thread> threads;
  for (size_t k = 0; k < count; ++k) {
    const size_t first = data.size() * k / count, end = data.size() * (k + 1) / count;
    const bool last = k == count - 1;
    if (last) {
      deflate_piece(data, first, end, last, level, pieces[k]);
    } else {
      threads.emplace_back(deflate_piece, data, first, end, last, level, std::ref(pieces[k]));
    }
  }
  for (std::thread& thread : threads) thread.join();
  // A zlib header (a 32 KB window; the level only as a hint), the pieces in
  // order, and the Adler-32 of all the bytes.
  static const char kLevelHints[] = {0x01, 0x01, 0x5E, 0x5E, 0x5E, 0x5E, static_cast<char>(0x9C),
                                     static_cast<char>(0xDA), static_cast<char>(0xDA), static_cast<char>(0xDA)};
  std::string stream = {'\x78', kLevelHints[std::clamp(level, 0, 9)]};
  uLong adler = adler32(0, Z_NULL, 0);
  for (size_t k = 0; k < count; ++k) {
    if (!pieces[k].error.empty()) throw std::runtime_error(pieces[k].error);
    stream += pieces[k].deflated;
    const size_t length = data.size() * (k + 1) / count - data.size() * k / count;
    adler = adler32_combine(adler, pieces[k].adler, static_cast<z_off_t>(length));
  }
  put_be32(stream, static_cast<uint32_t>(adler));
  return stream;
}

void zlib_inflate(std::string_view packed, unsigned char* out, size_t size) {
  zlib_inflate_start(packed, out, size);
}

std::optional<std::string> zlib_inflate_at_most(std::string_view packed, size_t limit) {
  // Counted first, then inflated into a buffer of just that size: two
  // passes over what is at most `limit`, none past it.
  const size_t size = zlib_inflated_size(packed, limit);
  if (size > limit) return std::nullopt;
  std::string out(size, '\0');
  zlib_inflate_start(packed, reinterpret_cast<unsigned char*>(out.data()), size);
  return out;
}

}  // namespace mirune
