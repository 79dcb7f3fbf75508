#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "imaging/deflate.h"
#include "imaging/zlib_stream.h"

namespace mirune {
namespace {

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

std::string zlib_compress(std::string_view data, int level) {
  // libdeflate's levels run to 12; up to 9 they are about zlib's in size.
  const std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(libdeflate_alloc_compressor(level));
  if (!compressor) throw std::runtime_error("PNG を作れません（圧縮の準備に失敗）");
  std::string stream(libdeflate_zlib_compress_bound(compressor.get(), data.size()), '\0');
  const size_t length =
      libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), stream.data(), stream.size());
  if (length == 0) throw std::runtime_error("PNG を作れません（圧縮に失敗）");
  stream.resize(length);
  return stream;
}

void zlib_inflate(std::string_view stream, unsigned char* out, size_t size) {
  const std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) throw std::runtime_error("PNG を読めません（展開の準備に失敗）");
  size_t made = 0;
  const libdeflate_result result =
      libdeflate_zlib_decompress_ex(decompressor.get(), stream.data(), stream.size(), out, size, nullptr, &made);
  // More in the stream than was asked for (some writers leave more rows
  // than the header states): its start is read by zlib, which can stop.
  if (result == LIBDEFLATE_INSUFFICIENT_SPACE) return zlib_inflate_start(stream, out, size);
  if (result == LIBDEFLATE_SHORT_OUTPUT || (result == LIBDEFLATE_SUCCESS && made < size)) {
    throw std::runtime_error("PNG の画素データが足りません");
  }
  if (result != LIBDEFLATE_SUCCESS) throw std::runtime_error("PNG の画素データが壊れています");
}

std::optional<std::string> zlib_inflate_at_most(std::string_view stream, size_t limit) {
  const std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) throw std::runtime_error("圧縮されたデータを展開できません（展開の準備に失敗）");
  // libdeflate inflates a stream whole into one buffer and stops where the
  // buffer ends: the buffer grows from a guess to the limit, never past it.
  std::string out;
  for (size_t room = std::min(limit, std::max<size_t>(4096, stream.size() * 4));; room = std::min(limit, room * 2)) {
    out.resize(room);
    size_t made = 0;
    const libdeflate_result result = libdeflate_zlib_decompress_ex(decompressor.get(), stream.data(), stream.size(),
                                                                   out.data(), room, nullptr, &made);
    if (result == LIBDEFLATE_SUCCESS) {
      out.resize(made);
      return out;
    }
    if (result != LIBDEFLATE_INSUFFICIENT_SPACE) throw std::runtime_error("圧縮されたデータが壊れています");
    if (room == limit) return std::nullopt;
  }
}

}  // namespace mirune
