#include "imaging/png.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "imaging/deflate.h"
#include "imaging/zlib_stream.h"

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

// The bytes of pixel data, filter bytes included, that a PNG of this header
// holds: bits a pixel, and the seven reduced pictures of Adam7 interlacing.
uint64_t raw_size(uint64_t width, uint64_t height, uint64_t pixel_bits, bool interlaced) {
  auto rows = [&](uint64_t w, uint64_t h) { return w == 0 ? 0 : h * (1 + (w * pixel_bits + 7) / 8); };
  if (!interlaced) return rows(width, height);
  static const int kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};  // x, y, dx, dy
  uint64_t sum = 0;
  for (const auto& [x, y, dx, dy] : kPasses) {
    sum += rows(width > static_cast<uint64_t>(x) ? (width - x + dx - 1) / dx : 0,
                height > static_cast<uint64_t>(y) ? (height - y + dy - 1) / dy : 0);
  }
  return sum;
}

std::string join(const std::vector<std::string_view>& parts) {
  std::string joined;
  for (std::string_view part : parts) joined += part;
  return joined;
}

// Written without branches: on photographs and grain they would be
// guessed wrong half of the time.
int paeth(int left, int up, int up_left) {
  const int pa = std::abs(up - up_left), pb = std::abs(left - up_left), pc = std::abs(left + up - 2 * up_left);
  const int up_or_up_left = pb <= pc ? up : up_left;
  return (pa <= pb) & (pa <= pc) ? left : up_or_up_left;
}

// Undoes Sub (1), Average (3) or Paeth (4), the filters that predict from
// the pixel to the left, for pixels of kStep bytes. The left and upper-left
// pixels are carried in registers rather than read back from memory, so
// that the bytes of a pixel are worked on side by side. Rows hold whole
// pixels; the pixel left of the first is zeros, as the one above it.
template <size_t kStep, int kFilter>
void unfilter_from_left(const unsigned char* in, const unsigned char* prior, unsigned char* out, size_t row) {
  unsigned char left[kStep] = {}, up_left[kStep] = {};
  for (size_t i = 0; i < row; i += kStep) {
    for (size_t c = 0; c < kStep; ++c) {
      const unsigned char up = prior[i + c];
      const int predicted = kFilter == 1   ? left[c]
                            : kFilter == 3 ? (left[c] + up) >> 1
                                           : paeth(left[c], up, up_left[c]);
      left[c] = out[i + c] = static_cast<unsigned char>(in[i + c] + predicted);
      up_left[c] = up;
    }
  }
}

template <size_t kStep>
void unfilter_from_left(int filter, const unsigned char* in, const unsigned char* prior, unsigned char* out,
                        size_t row) {
  if (filter == 1) return unfilter_from_left<kStep, 1>(in, prior, out, row);
  if (filter == 3) return unfilter_from_left<kStep, 3>(in, prior, out, row);
  return unfilter_from_left<kStep, 4>(in, prior, out, row);
}

// Undoes one row's filter: `line` is the filter byte and the filtered row,
// `prior` the row above as decoded (zeros above the first row), `step` the
// bytes of a pixel (1 to 4). `out` may lie before `line` in the same buffer:
// each byte is read before the place it lands on is written.
void unfilter(const unsigned char* line, const unsigned char* prior, unsigned char* out, size_t row, size_t step) {
  const unsigned char* in = line + 1;
  const int filter = line[0];
  switch (filter) {
    case 0:
      std::memmove(out, in, row);  // in place, the two may overlap
      return;
    case 2:
      for (size_t i = 0; i < row; ++i) out[i] = static_cast<unsigned char>(in[i] + prior[i]);
      return;
    case 1:
    case 3:
    case 4:
      switch (step) {
        case 1: return unfilter_from_left<1>(filter, in, prior, out, row);
        case 2: return unfilter_from_left<2>(filter, in, prior, out, row);
        case 3: return unfilter_from_left<3>(filter, in, prior, out, row);
        default: return unfilter_from_left<4>(filter, in, prior, out, row);
      }
    default:
      throw std::runtime_error("PNG の行フィルタが不正です");
  }
}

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

  // The pixel data is inflated into the picture's own buffer and unfiltered
  // in place, row after row: a row's pixels land before its filtered bytes
  // (one byte earlier per row above it), so nothing is overwritten unread.
  Picture picture;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.channels = channels;
  picture.pixels.resize(raw);
  const std::string joined = idats.size() == 1 ? std::string() : join(idats);
  zlib_inflate(idats.size() == 1 ? idats[0] : std::string_view(joined), picture.pixels.data(), raw);
  const std::vector<unsigned char> zeros(row, 0);
  unsigned char* pixels = picture.pixels.data();
  for (uint64_t y = 0; y < height; ++y) {
    unsigned char* out = pixels + y * row;
    unfilter(pixels + y * (row + 1), y > 0 ? out - row : zeros.data(), out, row, static_cast<size_t>(channels));
  }
  picture.pixels.resize(row * height);
  return picture;
}

void check_png_data_size(std::string_view bytes) {
  if (bytes.substr(0, kSignature.size()) != kSignature) return;
  const std::vector<Chunk> found = chunks(bytes);
  if (found.empty() || found[0].type != "IHDR" || found[0].data.size() != 13) {
    throw std::runtime_error("PNG の見出しが不正です");
  }
  const std::string_view header = found[0].data;
  static const int kSamples[] = {1, 0, 3, 1, 2, 0, 4};  // by colour type; 0: none such
  const unsigned colour = static_cast<unsigned char>(header[9]);
  const uint64_t width = be32(header, 0), height = be32(header, 4);
  const uint64_t pixel_bits = static_cast<unsigned char>(header[8]) * uint64_t{colour < 7 ? kSamples[colour] : 0u};
  if (pixel_bits == 0 || width * height > (uint64_t{1} << 40)) return;  // stb_image refuses these itself
  std::vector<std::string_view> idats;
  for (const Chunk& chunk : found) {
    if (chunk.type == "IDAT") idats.push_back(chunk.data);
  }
  const uint64_t most = 2 * raw_size(width, height, pixel_bits, header[12] != 0) + (1 << 20);
  const std::string joined = idats.size() == 1 ? std::string() : join(idats);
  if (zlib_inflated_size(idats.size() == 1 ? idats[0] : std::string_view(joined), most) > most) throw std::runtime_error("PNG の画素データが画像の大きさに比べて多すぎます");
}

}  // namespace mirune
