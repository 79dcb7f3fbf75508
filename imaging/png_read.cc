#include "imaging/png.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace mirune {
namespace {

constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};

// Deflate makes at most about 1032 bytes of one; a header that asks for more
// than its data can hold is refused before anything is allocated for it.
constexpr uint64_t kMostInflation = 1032;

uint32_t be32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

struct Chunk {
  std::string_view type;
  std::string_view data;
};

// The chunks up to IEND; throws when one runs past the end of the bytes.
std::vector<Chunk> chunks(std::string_view bytes) {
  std::vector<Chunk> found;
  size_t at = kSignature.size();
  while (at + 12 <= bytes.size()) {
    const size_t length = be32(bytes, at);
    if (length > bytes.size() - at - 12) throw std::runtime_error("PNG が途中で切れています");
    found.push_back({bytes.substr(at + 4, 4), bytes.substr(at + 8, length)});
    if (found.back().type == "IEND") break;
    at += 12 + length;
  }
  return found;
}

int paeth(int left, int up, int up_left) {
  const int p = left + up - up_left;
  const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - up_left);
  if (pa <= pb && pa <= pc) return left;
  return pb <= pc ? up : up_left;
}

// Undoes one row's filter: `line` is the filter byte and the filtered row,
// `prior` the row above as decoded (zeros above the first row), `step` the
// bytes of a pixel.
void unfilter(const unsigned char* line, const unsigned char* prior, unsigned char* out, size_t row, size_t step) {
  const unsigned char* in = line + 1;
  const size_t first = std::min(step, row);
  auto put = [&](size_t i, int predicted) { out[i] = static_cast<unsigned char>(in[i] + predicted); };
  switch (line[0]) {
    case 0:
      std::memcpy(out, in, row);
      break;
    case 1:
      for (size_t i = 0; i < first; ++i) put(i, 0);
      for (size_t i = step; i < row; ++i) put(i, out[i - step]);
      break;
    case 2:
      for (size_t i = 0; i < row; ++i) put(i, prior[i]);
      break;
    case 3:
      for (size_t i = 0; i < first; ++i) put(i, prior[i] >> 1);
      for (size_t i = step; i < row; ++i) put(i, (out[i - step] + prior[i]) >> 1);
      break;
    case 4:
      for (size_t i = 0; i < first; ++i) put(i, prior[i]);
      for (size_t i = step; i < row; ++i) put(i, paeth(out[i - step], prior[i], prior[i - step]));
      break;
    default:
      throw std::runtime_error("PNG の行フィルタが不正です");
  }
}

// Inflates the IDAT chunks one row (filter byte included) at a time.
class RowInflater {
 public:
  explicit RowInflater(std::vector<std::string_view> idats) : idats_(std::move(idats)) {
    if (inflateInit(&stream_) != Z_OK) throw std::runtime_error("zlib を使えません");
  }
  ~RowInflater() { inflateEnd(&stream_); }
  RowInflater(const RowInflater&) = delete;
  RowInflater& operator=(const RowInflater&) = delete;

  void next(unsigned char* line, size_t size) {
    stream_.next_out = line;
    stream_.avail_out = static_cast<uInt>(size);
    while (stream_.avail_out > 0) {
      if (stream_.avail_in == 0) {
        if (next_idat_ == idats_.size()) throw std::runtime_error("PNG の画素データが足りません");
        const std::string_view idat = idats_[next_idat_++];
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(idat.data()));
        stream_.avail_in = static_cast<uInt>(idat.size());
      }
      const int result = inflate(&stream_, Z_NO_FLUSH);
      if (result == Z_STREAM_END && stream_.avail_out > 0) throw std::runtime_error("PNG の画素データが足りません");
      if (result != Z_OK && result != Z_STREAM_END && !(result == Z_BUF_ERROR && stream_.avail_in == 0)) {
        throw std::runtime_error(std::string("PNG の画素データが壊れています（") +
                                 (stream_.msg != nullptr ? stream_.msg : "zlib") + "）");
      }
    }
  }

 private:
  std::vector<std::string_view> idats_;
  size_t next_idat_ = 0;
  z_stream stream_{};
};

}  // namespace

std::optional<Picture> decode_plain_png(std::string_view bytes) {
  if (bytes.substr(0, kSignature.size()) != kSignature) return std::nullopt;
  const std::vector<Chunk> found = chunks(bytes);
  if (found.empty() || found[0].type != "IHDR" || found[0].data.size() != 13) {
    throw std::runtime_error("PNG の見出しが不正です");
  }
  const std::string_view header = found[0].data;
  static const int kChannels[] = {1, 0, 3, 0, 2, 0, 4};  // by colour type; 0: not plain
  const unsigned colour = static_cast<unsigned char>(header[9]);
  const int channels = colour < 7 ? kChannels[colour] : 0;
  if (header[8] != 8 || channels == 0 || header[10] != 0 || header[11] != 0 || header[12] != 0) return std::nullopt;
  std::vector<std::string_view> idats;
  uint64_t packed = 0;
  for (const Chunk& chunk : found) {
    if (chunk.type == "tRNS" || chunk.type == "PLTE") return std::nullopt;
    if (chunk.type == "IDAT") idats.push_back(chunk.data), packed += chunk.data.size();
  }
  const uint64_t width = be32(header, 0), height = be32(header, 4);
  const uint64_t row = width * channels, raw = (row + 1) * height;
  if (width == 0 || height == 0 || width > (1u << 24) || height > (1u << 24) || row * height > INT32_MAX) {
    throw std::runtime_error("PNG の大きさが扱えません（" + std::to_string(width) + "×" + std::to_string(height) + "）");
  }
  if (raw > packed * kMostInflation + 1024) throw std::runtime_error("PNG の画素データが足りません");

  Picture picture = blank_picture(static_cast<int>(width), static_cast<int>(height), channels, 0);
  std::vector<unsigned char> line(row + 1), zeros(row, 0);
  RowInflater rows(std::move(idats));
  for (uint64_t y = 0; y < height; ++y) {
    rows.next(line.data(), line.size());
    unsigned char* out = &picture.pixels[y * row];
    unfilter(line.data(), y > 0 ? out - row : zeros.data(), out, row, static_cast<size_t>(channels));
  }
  return picture;
}

}  // namespace mirune
