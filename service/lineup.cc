#include "service/lineup.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "common/files.h"
#include "common/text.h"
#include "imaging/decode.h"
#include "imaging/png.h"
#include "imaging/resize.h"
#include "platform/env.h"
#include "results/pixel_budget.h"
#include "results/records.h"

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

// The places of the font for what the label font has no glyph for (emoji and
// symbols), tried the same way. Monochrome outlines only: the rasterizer
// draws no colour glyphs (Segoe UI Symbol, not Segoe UI Emoji).
std::vector<std::string> symbol_font_paths() {
  return {path_utf8(SRC() / "fonts" / "Symbola_hint.ttf"),
          "/System/Library/Fonts/Apple Symbols.ttf",
          "C:\\Windows\\Fonts\\seguisym.ttf"};
}

std::unique_ptr<Font> first_font_that_opens(const std::vector<std::string>& paths, int size) {
  for (const std::string& path : paths) {
    if (auto font = open_font_file(path, size)) return font;
  }
  return nullptr;
}

// The nearest whole number to height * 400 / width, ties to even, exactly.
int fitted_height(int width, int height) {
  const long long num = static_cast<long long>(height) * LINEUP_CELL_WIDTH;
  long long q = num / width;
  const long long twice_rest = 2 * (num % width);
  if (twice_rest > width || (twice_rest == width && q % 2 == 1)) ++q;
  return static_cast<int>(q);
}

// The fitted height of a picture, which must not be 0.
int checked_fitted_height(const Picture& rgb) {
  const int height = fitted_height(rgb.width, rgb.height);
  if (height <= 0) {
    throw std::runtime_error("画像が横に長すぎます（" + std::to_string(rgb.width) + "×" +
                             std::to_string(rgb.height) + "）: 幅400に縮めると高さが0になります");
  }
  return height;
}

// A name as it fits under its picture: one wider than the cell (less a
// margin on each side) is cut between whole characters and ends in "…", so
// that it never runs under its neighbours' pictures.
std::string label_text(const Font& font, const std::string& name) {
  constexpr double room = LINEUP_CELL_WIDTH - 2 * 8;
  if (font.advance(name) <= room) return name;
  size_t fits = 0, over = to_u32(name).size();  // the most characters that fit, the fewest that do not
  while (over - fits > 1) {
    const size_t chars = fits + (over - fits) / 2;
    if (font.advance(cut_whole_characters(name, {chars}) + "…") <= room) {
      fits = chars;
    } else {
      over = chars;
    }
  }
  return cut_whole_characters(name, {fits}) + "…";
}

// The names centred in a white band a sheet wide, `label_top` below the
// pictures.
Picture label_band(const std::vector<std::string>& names, int count) {
  Picture band = blank_picture(LINEUP_CELL_WIDTH * count, LINEUP_LABEL_HEIGHT, 3, 255);
  const std::unique_ptr<Font> font = label_font(LINEUP_LABEL_SIZE);
  constexpr double label_top = 8;  // below the band's top edge
  for (int i = 0; i < count && static_cast<size_t>(i) < names.size(); ++i) {
    const std::string text = label_text(*font, names[i]);
    const double length = font->advance(text);
    font->draw(band, LINEUP_CELL_WIDTH * i + (LINEUP_CELL_WIDTH - length) / 2, label_top, text);
  }
  return band;
}

// The picture in `bytes`, read from `path`, in RGB.
Picture decoded_rgb(const std::string& bytes, const std::string& path) {
  try {
    return decode_picture(bytes, 3);
  } catch (const std::exception& e) {
    throw std::runtime_error("画像を読めません: " + path + "（" + e.what() + "）");
  }
}

// The member's picture fitted into its cell, rows [0, LINEUP_PICTURE_HEIGHT):
// the fitted picture where it reaches, black below it.
void fit_cell(const Picture& rgb, Picture& sheet, int left) {
  const int height = checked_fitted_height(rgb);
  resize_band(rgb, LINEUP_CELL_WIDTH, height, 0, LINEUP_PICTURE_HEIGHT, sheet, left, 0);
  for (int y = std::min(height, LINEUP_PICTURE_HEIGHT); y < LINEUP_PICTURE_HEIGHT; ++y) {
    std::fill_n(sheet.at(left, y), LINEUP_CELL_WIDTH * 3, 0);
  }
}

// The colour sheet, its tasks shared out to at most one thread per core:
// one task per member, which decodes the member's picture within the
// service's pixel budget (results/pixel_budget.h) and fits it into its cell,
// and then the label band, which fills the wait for the last members. A
// member's pixels are taken before its decoding and given back once its
// cell is filled, and no task waits for another while it holds them: the
// members decoded at once are as many as the budget has room for, however
// large their pictures, and never more than there are threads. The first
// failing image, in list order, is the error.
class ColourSheet {
 public:
  ColourSheet(const std::vector<std::string>& images, const std::vector<std::string>& names)
      : images_(images), names_(names), count_(static_cast<int>(images.size())), errors_(images.size()) {
    sheet_ = blank_picture(LINEUP_CELL_WIDTH * count_, LINEUP_HEIGHT, 3, 255);
  }

  Picture make() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned workers = std::min<unsigned>(cores, static_cast<unsigned>(count_) + 1);
    std::vector<std::thread> threads;
    for (unsigned w = 1; w < workers; ++w) threads.emplace_back([this] { work(); });
    work();
    for (std::thread& t : threads) t.join();
    for (const std::string& error : errors_) {
      if (!error.empty()) throw std::runtime_error(error);
    }
    if (!band_error_.empty()) throw std::runtime_error(band_error_);
    return std::move(sheet_);
  }

 private:
  // Tasks 0 .. count_ - 1 are the members, task count_ the label band.
  void work() {
    for (int task = next_task_++; task <= count_; task = next_task_++) {
      if (task < count_) {
        draw_member(task);
        continue;
      }
      try {
        paste(sheet_, label_band(names_, count_), 0, LINEUP_PICTURE_HEIGHT);
      } catch (const std::exception& e) {
        band_error_ = e.what();
      }
    }
  }

  // Each task writes only its own cell and its own error.
  void draw_member(int index) {
    try {
      const std::string& path = images_[index];
      const std::string bytes = read_file(utf8_path(path));
      const PixelBudget::Share share = decoding_budget().take(decoding_pixels(bytes));
      const Picture rgb = decoded_rgb(bytes, path);
      fit_cell(rgb, sheet_, LINEUP_CELL_WIDTH * index);
    } catch (const std::exception& e) {
      errors_[index] = e.what();
    }
  }

  const std::vector<std::string>& images_;
  const std::vector<std::string>& names_;
  const int count_;
  std::vector<std::string> errors_;  // beside each member, why it could not be drawn
  Picture sheet_;
  std::string band_error_;
  std::atomic<int> next_task_{0};
};

}  // namespace

std::unique_ptr<Font> label_font(int size) {
  std::vector<std::unique_ptr<Font>> fallbacks;
  fallbacks.push_back(first_font_that_opens(symbol_font_paths(), size));
  return with_fallbacks(first_font(font_paths(), size), std::move(fallbacks));
}

Picture decode_rgb(const std::string& path) { return decoded_rgb(read_file(utf8_path(path)), path); }

Picture fit_to_cell(const Picture& rgb) {
  return resize_top(rgb, LINEUP_CELL_WIDTH, checked_fitted_height(rgb), LINEUP_PICTURE_HEIGHT,
                    LINEUP_PICTURE_HEIGHT);
}

void lineup(const std::vector<std::string>& images, const std::vector<std::string>& names,
            const std::string& out_color, const std::string& out_gray) {
  const Picture sheet = ColourSheet(images, names).make();
  // The two sheets are encoded side by side (the grey one on a thread of its
  // own); the colour file is written first, so it stays when the grey one
  // fails.
  std::string gray_png, gray_error;
  std::thread gray([&] {
    try {
      gray_png = encode_png(convert_channels(sheet, 1));
    } catch (const std::exception& e) {
      gray_error = e.what();
    }
  });
  std::string color_png;
  try {
    color_png = encode_png(sheet);
  } catch (...) {
    gray.join();
    throw;
  }
  gray.join();
  write_binary_file(utf8_path(out_color), color_png);
  if (!gray_error.empty()) throw std::runtime_error(gray_error);
  write_binary_file(utf8_path(out_gray), gray_png);
}

}  // namespace mirune
