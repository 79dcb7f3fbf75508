#include "imaging/resize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace mirune {
namespace {

// Weights are 16-bit fixed-point numbers with this many fraction bits: the
// largest weight (1) fits, 8-bit values times weights fit 16-bit multiplies
// with 32-bit sums (what vector units do fast), and an output is still
// exact to well under a level.
constexpr int kFractionBits = 14;
constexpr int32_t kHalf = 1 << (kFractionBits - 1);

// Catmull-Rom: the cubic convolution kernel with a = -0.5, support 2.
double catmull_rom(double x) {
  constexpr double a = -0.5;
  x = std::fabs(x);
  if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
  if (x < 2) return (((x - 5) * x + 8) * x - 4) * a;
  return 0;
}

unsigned char clip8(int32_t sum) {
  const int32_t value = sum >> kFractionBits;
  return static_cast<unsigned char>(std::clamp<int32_t>(value, 0, 255));
}

// For every position along the output axis, the first input position it
// reads and the weights of the inputs from there on. When shrinking, the
// kernel is widened by the scale so that every input counts; at the edges
// the inputs beyond are left out and the rest weigh in their stead.
struct Taps {
  int most = 0;                  // weights kept per output position
  std::vector<int> first, count;
  std::vector<int16_t> weights;  // `most` per output position

  const int16_t* of(int position) const { return &weights[static_cast<size_t>(position) * most]; }
  int end(int position) const { return first[position] + count[position]; }
};

Taps taps_for(int in_size, int out_size) {
  const double scale = static_cast<double>(in_size) / out_size;
  const double widen = std::max(scale, 1.0);
  const double support = 2.0 * widen;
  Taps taps;
  taps.most = static_cast<int>(std::ceil(support)) * 2 + 1;
  taps.first.resize(out_size);
  taps.count.resize(out_size);
  taps.weights.assign(static_cast<size_t>(out_size) * taps.most, 0);
  std::vector<double> real(taps.most);
  for (int o = 0; o < out_size; ++o) {
    const double centre = (o + 0.5) * scale;
    const int lo = std::max(static_cast<int>(std::floor(centre - support + 0.5)), 0);
    const int hi = std::min(static_cast<int>(std::floor(centre + support + 0.5)), in_size);
    const int count = std::min(hi - lo, taps.most);
    double sum = 0;
    for (int i = 0; i < count; ++i) sum += real[i] = catmull_rom((lo + i - centre + 0.5) / widen);
    int16_t* fixed = &taps.weights[static_cast<size_t>(o) * taps.most];
    for (int i = 0; i < count; ++i) fixed[i] = static_cast<int16_t>(std::lround(real[i] / sum * (1 << kFractionBits)));
    taps.first[o] = lo;
    taps.count[o] = count;
  }
  return taps;
}

// Resizes along y: output rows [first, end) from the input rows that the
// taps name, each `row_bytes` long, into `out` from its top. The inner loop
// runs over whole rows, so that compilers vectorise it.
void along_y(const unsigned char* in, size_t row_bytes, const Taps& taps, int first, int end, unsigned char* out) {
  std::vector<int32_t> sum(row_bytes);
  for (int y = first; y < end; ++y) {
    std::fill(sum.begin(), sum.end(), kHalf);
    const int16_t* weight = taps.of(y);
    for (int i = 0; i < taps.count[y]; ++i) {
      const unsigned char* s = in + static_cast<size_t>(taps.first[y] + i) * row_bytes;
      const int16_t w = weight[i];
      for (size_t b = 0; b < row_bytes; ++b) sum[b] += static_cast<int16_t>(s[b]) * w;
    }
    unsigned char* target = out + static_cast<size_t>(y - first) * row_bytes;
    for (size_t b = 0; b < row_bytes; ++b) target[b] = clip8(sum[b]);
  }
}

// Resizes `rows` rows of `in` (each `in_width` pixels of C channels) along
// x into `out` (rows of `width` pixels, `stride` bytes apart).
template <int C>
void along_x(const unsigned char* in, int in_width, int rows, const Taps& taps, int width, unsigned char* out,
             size_t stride) {
  for (int y = 0; y < rows; ++y) {
    const unsigned char* source = in + static_cast<size_t>(y) * in_width * C;
    unsigned char* target = out + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const int16_t* weight = taps.of(x);
      const unsigned char* s = source + static_cast<size_t>(taps.first[x]) * C;
      int32_t sum[C];
      for (int c = 0; c < C; ++c) sum[c] = kHalf;
      for (int i = 0; i < taps.count[x]; ++i) {
        for (int c = 0; c < C; ++c) sum[c] += static_cast<int16_t>(s[i * C + c]) * weight[i];
      }
      for (int c = 0; c < C; ++c) target[x * C + c] = clip8(sum[c]);
    }
  }
}

void resize_along_x(int channels, const unsigned char* in, int in_width, int rows, const Taps& taps, int width,
                    unsigned char* out, size_t stride) {
  switch (channels) {
    case 1: return along_x<1>(in, in_width, rows, taps, width, out, stride);
    case 2: return along_x<2>(in, in_width, rows, taps, width, out, stride);
    case 3: return along_x<3>(in, in_width, rows, taps, width, out, stride);
    case 4: return along_x<4>(in, in_width, rows, taps, width, out, stride);
  }
  throw std::runtime_error("画像の色の数が扱えません");
}

void check_sizes(const Picture& picture, int width, int height) {
  if (picture.width <= 0 || picture.height <= 0 || width <= 0 || height <= 0) {
    throw std::runtime_error("画像を縮小できません（" + std::to_string(picture.width) + "×" +
                             std::to_string(picture.height) + " → " + std::to_string(width) + "×" +
                             std::to_string(height) + "）");
  }
}

}  // namespace

Picture resize_picture(const Picture& picture, int width, int height) {
  return resize_top(picture, width, height, height, height);
}

Picture resize_top(const Picture& picture, int width, int height, int rows, int box_height) {
  check_sizes(picture, width, height);
  check_sizes(picture, width, box_height);
  Picture out = blank_picture(width, box_height, picture.channels, 0);
  resize_band(picture, width, height, 0, std::min(rows, box_height), out, 0, 0);
  return out;
}

void resize_band(const Picture& picture, int width, int height, int first, int end, Picture& onto, int left,
                 int top) {
  check_sizes(picture, width, height);
  first = std::max(first, 0);
  end = std::min(end, height);
  if (end <= first) return;
  if (onto.channels != picture.channels || left < 0 || top < 0 || left + width > onto.width ||
      top + (end - first) > onto.height) {
    throw std::runtime_error("縮小した画像が貼り付け先に収まりません");
  }
  // Along y first, only for the kept rows: that pass is the longer one
  // (every input column) and the one that vectorises.
  const Taps down = taps_for(picture.height, height), across = taps_for(picture.width, width);
  std::vector<unsigned char> shortened(static_cast<size_t>(end - first) * picture.width * picture.channels);
  along_y(picture.pixels.data(), static_cast<size_t>(picture.width) * picture.channels, down, first, end,
          shortened.data());
  resize_along_x(picture.channels, shortened.data(), picture.width, end - first, across, width, onto.at(left, top),
                 static_cast<size_t>(onto.width) * onto.channels);
}

}  // namespace mirune
