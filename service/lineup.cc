#include "service/lineup.h"

#include <stb/stb_easy_font.h>
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_truetype.h>
#include <webp/decode.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "common/text.h"
#include "launcher/env.h"
#include "service/records.h"

namespace mirune {
namespace {

// The label font's places, in the order they are tried. The Windows paths are
// plain texts on purpose: every path is tried on every platform.
std::vector<std::string> font_paths() {
  return {path_utf8(SRC() / "fonts" / "GenEiAntiqueNv6-M.ttf"),
          "/System/Library/Fonts/ヒラギノ角ゴシック W6.ttc",
          "C:\\Windows\\Fonts\\YuGothB.ttc",
          "C:\\Windows\\Fonts\\meiryob.ttc",
          "C:\\Windows\\Fonts\\msgothic.ttc"};
}

// Darkens one pixel toward black by `coverage` (0..255).
void darken(Picture& sheet, int x, int y, int coverage) {
  if (x < 0 || y < 0 || x >= sheet.width || y >= sheet.height || coverage <= 0) return;
  unsigned char* p = &sheet.pixels[(static_cast<size_t>(y) * sheet.width + x) * sheet.channels];
  for (int c = 0; c < sheet.channels; ++c) p[c] = static_cast<unsigned char>((p[c] * (255 - coverage) + 127) / 255);
}

class TrueTypeFont : public LabelFont {
 public:
  TrueTypeFont(std::string path, std::string data) : path_(std::move(path)), data_(std::move(data)) {}

  // False when the bytes are no TrueType or OpenType font.
  bool open(int size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data_.data());
    if (data_.size() < 16) return false;
    const int offset = stbtt_GetFontOffsetForIndex(bytes, 0);
    if (offset < 0 || !tables_fit(static_cast<size_t>(offset))) return false;
    if (!stbtt_InitFont(&info_, bytes, offset)) return false;
    scale_ = stbtt_ScaleForMappingEmToPixels(&info_, static_cast<float>(size));
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&info_, &ascent, &descent, &gap);
    ascent_ = ascent * scale_;
    return scale_ > 0;
  }

  double advance(const std::string& text) const override {
    double pen = 0;
    int previous = 0;
    for (char32_t cp : to_u32(text)) {
      const int glyph = stbtt_FindGlyphIndex(&info_, static_cast<int>(cp));
      pen += step(previous, glyph);
      previous = glyph;
    }
    return pen;
  }

  void draw(Picture& sheet, double x, double top, const std::string& text) const override {
    const int baseline = static_cast<int>(std::lround(top + ascent_));
    double pen = x;
    int previous = 0;
    for (char32_t cp : to_u32(text)) {
      const int glyph = stbtt_FindGlyphIndex(&info_, static_cast<int>(cp));
      if (previous != 0) pen += kern(previous, glyph);
      draw_glyph(sheet, glyph, pen, baseline);
      int advance = 0, bearing = 0;
      stbtt_GetGlyphHMetrics(&info_, glyph, &advance, &bearing);
      pen += advance * scale_;
      previous = glyph;
    }
  }

  std::string source() const override { return path_; }

 private:
  uint32_t be(size_t at, int width) const {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(data_[at + i]);
    return value;
  }

  // stb_truetype trusts the table directory and reads past the end of a
  // truncated file (a broken copy would take the whole service down), so
  // the directory of the face at `offset` and every table it names must lie
  // within the bytes.
  bool tables_fit(size_t offset) const {
    const size_t size = data_.size();
    if (offset > size || size - offset < 12) return false;
    const size_t count = be(offset + 4, 2);
    if ((size - offset - 12) / 16 < count) return false;
    for (size_t i = 0; i < count; ++i) {
      const size_t record = offset + 12 + 16 * i;
      const uint64_t start = be(record + 8, 4), length = be(record + 12, 4);
      if (start + length > size) return false;
    }
    return true;
  }

  double kern(int previous, int glyph) const {
    return stbtt_GetGlyphKernAdvance(&info_, previous, glyph) * scale_;
  }

  double step(int previous, int glyph) const {
    int advance = 0, bearing = 0;
    stbtt_GetGlyphHMetrics(&info_, glyph, &advance, &bearing);
    return advance * scale_ + (previous != 0 ? kern(previous, glyph) : 0);
  }

  void draw_glyph(Picture& sheet, int glyph, double pen, int baseline) const {
    const double left = std::floor(pen);
    const float shift = static_cast<float>(pen - left);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetGlyphBitmapBoxSubpixel(&info_, glyph, scale_, scale_, shift, 0, &x0, &y0, &x1, &y1);
    const int w = x1 - x0, h = y1 - y0;
    if (w <= 0 || h <= 0) return;
    std::vector<unsigned char> mask(static_cast<size_t>(w) * h);
    stbtt_MakeGlyphBitmapSubpixel(&info_, mask.data(), w, h, w, scale_, scale_, shift, 0, glyph);
    const int ox = static_cast<int>(left) + x0, oy = baseline + y0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) darken(sheet, ox + x, oy + y, mask[static_cast<size_t>(y) * w + x]);
    }
  }

  std::string path_;
  std::string data_;  // stbtt_fontinfo points into it
  stbtt_fontinfo info_{};
  float scale_ = 0;
  double ascent_ = 0;
};

// The last resort: stb_easy_font's small built-in letters for printable
// ASCII, an outlined box for every other character.
class BuiltinFont : public LabelFont {
 public:
  double advance(const std::string& text) const override {
    double pen = 0;
    for (char32_t cp : to_u32(text)) pen += char_advance(cp);
    return pen;
  }

  void draw(Picture& sheet, double x, double top, const std::string& text) const override {
    double pen = x;
    for (char32_t cp : to_u32(text)) {
      const int left = static_cast<int>(std::lround(pen)), y = static_cast<int>(std::lround(top));
      if (is_ascii(cp)) {
        draw_ascii(sheet, left, y, static_cast<char>(cp));
      } else {
        for (int i = 0; i < kBoxWidth; ++i) {
          darken(sheet, left + i, y, 255);
          darken(sheet, left + i, y + kBoxHeight - 1, 255);
        }
        for (int j = 0; j < kBoxHeight; ++j) {
          darken(sheet, left, y + j, 255);
          darken(sheet, left + kBoxWidth - 1, y + j, 255);
        }
      }
      pen += char_advance(cp);
    }
  }

  std::string source() const override { return "built-in"; }

 private:
  static constexpr int kBoxWidth = 6;
  static constexpr int kBoxHeight = 8;

  static bool is_ascii(char32_t cp) { return cp >= 32 && cp < 127; }

  static double char_advance(char32_t cp) {
    if (!is_ascii(cp)) return kBoxWidth + 1;
    char one[2] = {static_cast<char>(cp), 0};
    return stb_easy_font_width(one);
  }

  static void draw_ascii(Picture& sheet, int x, int y, char c) {
    char one[2] = {c, 0};
    unsigned char color[4] = {0, 0, 0, 255};
    float vertices[16 * 4 * 8];  // one letter is at most a few dozen quads
    const int quads = stb_easy_font_print(0, 0, one, color, vertices, sizeof vertices);
    for (int q = 0; q < quads; ++q) {
      const float* v = &vertices[q * 16];  // four vertices of x, y, z, colour
      const int qx0 = static_cast<int>(v[0]), qy0 = static_cast<int>(v[1]);
      const int qx1 = static_cast<int>(v[8]), qy1 = static_cast<int>(v[9]);
      for (int py = qy0; py < qy1; ++py) {
        for (int px = qx0; px < qx1; ++px) darken(sheet, x + px, y + py, 255);
      }
    }
  }
};

// zlib level of the sheets: a fast one, the sheets are big and short-lived.
constexpr int kPngLevel = 1;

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

bool is_webp(const std::string& bytes) {
  return bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WEBP") == 0;
}

// The nearest whole number to height * 400 / width, ties to even, exactly.
int fitted_height(int width, int height) {
  const long long num = static_cast<long long>(height) * LINEUP_CELL_WIDTH;
  long long q = num / width;
  const long long twice_rest = 2 * (num % width);
  if (twice_rest > width || (twice_rest == width && q % 2 == 1)) ++q;
  return static_cast<int>(q);
}

Picture blank(int width, int height, int channels, unsigned char value) {
  Picture p;
  p.width = width;
  p.height = height;
  p.channels = channels;
  p.pixels.assign(static_cast<size_t>(width) * height * channels, value);
  return p;
}

void paste(Picture& sheet, const Picture& cell, int left) {
  const size_t row_bytes = static_cast<size_t>(cell.width) * 3;
  for (int y = 0; y < cell.height && y < sheet.height; ++y) {
    std::memcpy(&sheet.pixels[(static_cast<size_t>(y) * sheet.width + left) * 3],
                &cell.pixels[static_cast<size_t>(y) * row_bytes], row_bytes);
  }
}

// Decodes and fits every image, at most one thread per core.
std::vector<Picture> fitted_cells(const std::vector<std::string>& images) {
  std::vector<Picture> cells(images.size());
  std::vector<std::string> errors(images.size());
  const size_t workers = std::min<size_t>(images.size(), std::max(1u, std::thread::hardware_concurrency()));
  auto work = [&](size_t first) {
    for (size_t i = first; i < images.size(); i += workers) {
      try {
        cells[i] = fit_to_cell(decode_rgb(images[i]));
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    }
  };
  std::vector<std::thread> threads;
  for (size_t w = 1; w < workers; ++w) threads.emplace_back(work, w);
  work(0);
  for (std::thread& t : threads) t.join();
  for (const std::string& error : errors) {
    if (!error.empty()) throw std::runtime_error(error);  // the first failing image, in list order
  }
  return cells;
}

}  // namespace

std::unique_ptr<LabelFont> open_font_file(const std::string& path, int size) {
  std::string data;
  try {
    data = read_file(utf8_path(path));
  } catch (const std::exception&) {
    return nullptr;
  }
  auto font = std::make_unique<TrueTypeFont>(path, std::move(data));
  if (!font->open(size)) return nullptr;
  return font;
}

std::unique_ptr<LabelFont> builtin_font() { return std::make_unique<BuiltinFont>(); }

std::unique_ptr<LabelFont> _label_font(int size) {
  for (const std::string& path : font_paths()) {
    if (auto font = open_font_file(path, size)) return font;
  }
  return builtin_font();
}

Picture decode_rgb(const std::string& path) {
  const std::string bytes = read_file(utf8_path(path));
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  Picture picture;
  unsigned char* pixels = nullptr;
  if (is_webp(bytes)) {
    pixels = WebPDecodeRGB(data, bytes.size(), &picture.width, &picture.height);
    if (pixels == nullptr) throw std::runtime_error("画像を読めません: " + path + "（WebP を解読できません）");
    picture.pixels.assign(pixels, pixels + static_cast<size_t>(picture.width) * picture.height * 3);
    WebPFree(pixels);
    return picture;
  }
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) throw std::runtime_error("画像が大きすぎます: " + path);
  int channels = 0;
  pixels = stbi_load_from_memory(data, static_cast<int>(bytes.size()), &picture.width, &picture.height, &channels, 3);
  if (pixels == nullptr) {
    throw std::runtime_error("画像を読めません: " + path + "（" + stbi_failure_reason() + "）");
  }
  picture.pixels.assign(pixels, pixels + static_cast<size_t>(picture.width) * picture.height * 3);
  stbi_image_free(pixels);
  return picture;
}

Picture fit_to_cell(const Picture& rgb) {
  const int height = fitted_height(rgb.width, rgb.height);
  if (height <= 0) {
    throw std::runtime_error("画像が横に長すぎます（" + std::to_string(rgb.width) + "×" +
                             std::to_string(rgb.height) + "）: 幅400に縮めると高さが0になります");
  }
  Picture cell = blank(LINEUP_CELL_WIDTH, LINEUP_PICTURE_HEIGHT, 3, 0);
  // Only the rows that stay in the box are computed; they are the top rows
  // of the whole resized picture.
  const int rows = std::min(height, LINEUP_PICTURE_HEIGHT);
  const float x_scale = static_cast<float>(LINEUP_CELL_WIDTH) / rgb.width;
  const float y_scale = static_cast<float>(height) / rgb.height;
  const int ok = stbir_resize_subpixel(rgb.pixels.data(), rgb.width, rgb.height, rgb.width * 3, cell.pixels.data(),
                                       LINEUP_CELL_WIDTH, rows, LINEUP_CELL_WIDTH * 3, STBIR_TYPE_UINT8, 3,
                                       STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP,
                                       STBIR_FILTER_CATMULLROM, STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR,
                                       nullptr, x_scale, y_scale, 0, 0);
  if (!ok) throw std::runtime_error("画像を縮小できません");
  return cell;
}

Picture to_grey(const Picture& rgb) {
  Picture grey = blank(rgb.width, rgb.height, 1, 0);
  const size_t count = static_cast<size_t>(rgb.width) * rgb.height;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* p = &rgb.pixels[i * 3];
    grey.pixels[i] = static_cast<unsigned char>((p[0] * 19595u + p[1] * 38470u + p[2] * 7471u + 0x8000u) >> 16);
  }
  return grey;
}

std::string encode_png(const Picture& picture) {
  if (picture.width <= 0 || picture.height <= 0 || (picture.channels != 1 && picture.channels != 3)) {
    throw std::runtime_error("PNG を作れません（" + std::to_string(picture.width) + "×" +
                             std::to_string(picture.height) + "）");
  }
  // Every row with the Sub filter: cheap, and it lets zlib's fast levels
  // squeeze photographs and flat areas alike.
  const size_t row = static_cast<size_t>(picture.width) * picture.channels;
  std::string filtered(static_cast<size_t>(picture.height) * (row + 1), '\0');
  for (int y = 0; y < picture.height; ++y) {
    const unsigned char* in = &picture.pixels[y * row];
    char* out = &filtered[y * (row + 1)];
    out[0] = 1;
    for (size_t i = 0; i < row; ++i) {
      const unsigned char left = i >= static_cast<size_t>(picture.channels) ? in[i - picture.channels] : 0;
      out[i + 1] = static_cast<char>(static_cast<unsigned char>(in[i] - left));
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(filtered.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                reinterpret_cast<const Bytef*>(filtered.data()), static_cast<uLong>(filtered.size()),
                kPngLevel) != Z_OK) {
    throw std::runtime_error("PNG を作れません（圧縮に失敗）");
  }
  packed.resize(packed_size);

  std::string header;
  put_be32(header, static_cast<uint32_t>(picture.width));
  put_be32(header, static_cast<uint32_t>(picture.height));
  header += '\x08';                                   // 8 bits a channel
  header += picture.channels == 3 ? '\x02' : '\x00';  // RGB or grey
  header.append(3, '\0');                             // deflate, adaptive filters, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  return png;
}

void lineup(const std::vector<std::string>& images, const std::vector<std::string>& names,
            const std::string& out_color, const std::string& out_gray) {
  const int count = static_cast<int>(images.size());
  Picture sheet = blank(LINEUP_CELL_WIDTH * count, LINEUP_HEIGHT, 3, 255);
  const std::unique_ptr<LabelFont> font = _label_font(LINEUP_LABEL_SIZE);
  const std::vector<Picture> cells = fitted_cells(images);
  const double label_top = LINEUP_PICTURE_HEIGHT + 8;
  for (int i = 0; i < count; ++i) {
    const int left = LINEUP_CELL_WIDTH * i;
    paste(sheet, cells[i], left);
    if (static_cast<size_t>(i) < names.size()) {
      const double length = font->advance(names[i]);
      font->draw(sheet, left + (LINEUP_CELL_WIDTH - length) / 2, label_top, names[i]);
    }
  }
  // The grey sheet is encoded while the colour one is; the colour file is
  // still written first, so it stays when the grey one cannot be written.
  std::string grey_png, grey_error;
  std::thread grey([&] {
    try {
      grey_png = encode_png(to_grey(sheet));
    } catch (const std::exception& e) {
      grey_error = e.what();
    }
  });
  std::string color_png;
  try {
    color_png = encode_png(sheet);
  } catch (...) {
    grey.join();
    throw;
  }
  grey.join();
  write_binary_file(utf8_path(out_color), color_png);
  if (!grey_error.empty()) throw std::runtime_error(grey_error);
  write_binary_file(utf8_path(out_gray), grey_png);
}

}  // namespace mirune
