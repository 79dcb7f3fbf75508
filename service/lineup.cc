#include "service/lineup.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "common/files.h"
#include "imaging/decode.h"
#include "imaging/png.h"
#include "imaging/resize.h"
#include "platform/env.h"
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

// The nearest whole number to height * 400 / width, ties to even, exactly.
int fitted_height(int width, int height) {
  const long long num = static_cast<long long>(height) * LINEUP_CELL_WIDTH;
  long long q = num / width;
  const long long twice_rest = 2 * (num % width);
  if (twice_rest > width || (twice_rest == width && q % 2 == 1)) ++q;
  return static_cast<int>(q);
}

// The names centred in a white band a sheet wide, `label_top` below the
// pictures.
Picture label_band(const std::vector<std::string>& names, int count) {
  Picture band = blank_picture(LINEUP_CELL_WIDTH * count, LINEUP_LABEL_HEIGHT, 3, 255);
  const std::unique_ptr<Font> font = label_font(LINEUP_LABEL_SIZE);
  constexpr double label_top = 8;  // below the band's top edge
  for (int i = 0; i < count && static_cast<size_t>(i) < names.size(); ++i) {
    const double length = font->advance(names[i]);
    font->draw(band, LINEUP_CELL_WIDTH * i + (LINEUP_CELL_WIDTH - length) / 2, label_top, names[i]);
  }
  return band;
}

// The colour sheet: every member decoded and fitted into its cell, and the
// label band drawn, as tasks shared out to at most one thread per core. The
// first failing image, in list order, is the error.
Picture colour_sheet(const std::vector<std::string>& images, const std::vector<std::string>& names) {
  const int count = static_cast<int>(images.size());
  Picture sheet = blank_picture(LINEUP_CELL_WIDTH * count, LINEUP_HEIGHT, 3, 255);
  Picture band;
  std::vector<std::string> errors(images.size());
  std::atomic<int> next_task{0};
  auto work = [&] {
    for (int task = next_task++; task <= count; task = next_task++) {
      try {
        if (task == count) {
          band = label_band(names, count);
        } else {
          paste(sheet, fit_to_cell(decode_rgb(images[task])), LINEUP_CELL_WIDTH * task, 0);
        }
      } catch (const std::exception& e) {
        if (task < count) errors[task] = e.what();
      }
    }
  };
  const unsigned workers = std::min<unsigned>(count + 1, std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> threads;
  for (unsigned w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  for (const std::string& error : errors) {
    if (!error.empty()) throw std::runtime_error(error);
  }
  paste(sheet, band, 0, LINEUP_PICTURE_HEIGHT);
  return sheet;
}

}  // namespace

std::unique_ptr<Font> label_font(int size) { return first_font(font_paths(), size); }

Picture decode_rgb(const std::string& path) {
  const std::string bytes = read_file(utf8_path(path));
  try {
    return decode_picture(bytes, 3);
  } catch (const std::exception& e) {
    throw std::runtime_error("画像を読めません: " + path + "（" + e.what() + "）");
  }
}

Picture fit_to_cell(const Picture& rgb) {
  const int height = fitted_height(rgb.width, rgb.height);
  if (height <= 0) {
    throw std::runtime_error("画像が横に長すぎます（" + std::to_string(rgb.width) + "×" +
                             std::to_string(rgb.height) + "）: 幅400に縮めると高さが0になります");
  }
  return resize_top(rgb, LINEUP_CELL_WIDTH, height, LINEUP_PICTURE_HEIGHT, LINEUP_PICTURE_HEIGHT);
}

void lineup(const std::vector<std::string>& images, const std::vector<std::string>& names,
            const std::string& out_color, const std::string& out_gray) {
  const Picture sheet = colour_sheet(images, names);
  // The colour file is written first, so it stays when the grey one fails.
  write_binary_file(utf8_path(out_color), encode_png(sheet));
  write_binary_file(utf8_path(out_gray), encode_png(convert_channels(sheet, 1)));
}

}  // namespace mirune
