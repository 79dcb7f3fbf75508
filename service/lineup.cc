#include "service/lineup.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/files.h"
#include "common/text.h"
#include "imaging/decode.h"
#include "imaging/png.h"
#include "imaging/resize.h"
#include "platform/env.h"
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

// One member on its way into the sheet: decoded by one task, then fitted
// into its cell in bands by others, which wait for the decoding.
struct Member {
  Picture rgb;
  int fitted_height = 0;
  std::string error;           // guarded by the sheet's mutex once decoded
  bool decoded = false;        // guarded by the sheet's mutex
  std::atomic<int> bands_left{0};
};

// Each cell is fitted in this many bands of rows, so that the cores run out
// of work together rather than one waiting on the other's last member.
constexpr int kBandsPerCell = 2;

// The cell's rows [first, end): the fitted picture where it reaches, black
// below it.
void fit_band(const Member& member, int first, int end, Picture& sheet, int left) {
  resize_band(member.rgb, LINEUP_CELL_WIDTH, member.fitted_height, first, end, sheet, left, first);
  for (int y = std::max(first, member.fitted_height); y < end; ++y) {
    std::fill_n(sheet.at(left, y), LINEUP_CELL_WIDTH * 3, 0);
  }
}

// One piece of the colour sheet's work.
struct Task {
  enum Kind { kDecode, kFit, kLabels } kind;
  int member = 0;
  int band = 0;  // of the member's cell, for kFit
};

// The order the tasks are taken in: the decoding runs ahead of the fitting
// by one member more than there are threads, so that no thread waits for a
// picture while only a few are held in memory at once (freed pictures make
// room for the next); the label band comes right after the last decoding,
// to fill the wait for it.
std::vector<Task> task_order(int count, int threads) {
  const int ahead = std::min(count, threads + 1);
  std::vector<Task> order;
  auto decode = [&](int member) {
    order.push_back({Task::kDecode, member});
    if (member == count - 1) order.push_back({Task::kLabels});
  };
  for (int m = 0; m < ahead; ++m) decode(m);
  for (int m = 0; m < count; ++m) {
    for (int band = 0; band < kBandsPerCell; ++band) order.push_back({Task::kFit, m, band});
    if (m + ahead < count) decode(m + ahead);
  }
  if (count == 0) order.push_back({Task::kLabels});
  return order;
}

// The colour sheet as tasks (task_order) shared out to at most one thread
// per core. The first failing image, in list order, is the error.
class ColourSheet {
 public:
  ColourSheet(const std::vector<std::string>& images, const std::vector<std::string>& names)
      : images_(images), names_(names), count_(static_cast<int>(images.size())), members_(images.size()) {
    sheet_ = blank_picture(LINEUP_CELL_WIDTH * count_, LINEUP_HEIGHT, 3, 255);
  }

  Picture make() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned workers = std::min<unsigned>(cores, static_cast<unsigned>(count_) * (1 + kBandsPerCell) + 1);
    tasks_ = task_order(count_, static_cast<int>(workers));
    std::vector<std::thread> threads;
    for (unsigned w = 1; w < workers; ++w) threads.emplace_back([this] { work(); });
    work();
    for (std::thread& t : threads) t.join();
    for (const Member& member : members_) {
      if (!member.error.empty()) throw std::runtime_error(member.error);
    }
    if (!band_error_.empty()) throw std::runtime_error(band_error_);
    return std::move(sheet_);
  }

 private:
  void work() {
    for (size_t next = next_task_++; next < tasks_.size(); next = next_task_++) {
      const Task& task = tasks_[next];
      if (task.kind == Task::kDecode) {
        decode(task.member);
      } else if (task.kind == Task::kFit) {
        fit(task.member, task.band);
      } else {
        try {
          paste(sheet_, label_band(names_, count_), 0, LINEUP_PICTURE_HEIGHT);
        } catch (const std::exception& e) {
          band_error_ = e.what();
        }
      }
    }
  }

  void decode(int index) {
    Member& member = members_[index];
    try {
      member.rgb = decode_rgb(images_[index]);
      member.fitted_height = checked_fitted_height(member.rgb);
    } catch (const std::exception& e) {
      member.error = e.what();
    }
    member.bands_left = kBandsPerCell;
    std::lock_guard<std::mutex> lock(mutex_);
    member.decoded = true;
    decoded_.notify_all();
  }

  void fit(int index, int band) {
    Member& member = members_[index];
    {
      std::unique_lock<std::mutex> lock(mutex_);
      decoded_.wait(lock, [&] { return member.decoded; });
      if (!member.error.empty()) return;
    }
    const int first = LINEUP_PICTURE_HEIGHT * band / kBandsPerCell;
    const int end = LINEUP_PICTURE_HEIGHT * (band + 1) / kBandsPerCell;
    try {
      fit_band(member, first, end, sheet_, LINEUP_CELL_WIDTH * index);
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (member.error.empty()) member.error = e.what();
    }
    if (--member.bands_left == 0) member.rgb = Picture{};  // its last band: the memory goes early
  }

  const std::vector<std::string>& images_;
  const std::vector<std::string>& names_;
  const int count_;
  std::vector<Member> members_;
  Picture sheet_;
  std::string band_error_;
  std::vector<Task> tasks_;
  std::atomic<size_t> next_task_{0};
  std::mutex mutex_;
  std::condition_variable decoded_;
};

}  // namespace

std::unique_ptr<Font> label_font(int size) {
  std::vector<std::unique_ptr<Font>> fallbacks;
  fallbacks.push_back(first_font_that_opens(symbol_font_paths(), size));
  return with_fallbacks(first_font(font_paths(), size), std::move(fallbacks));
}

Picture decode_rgb(const std::string& path) {
  const std::string bytes = read_file(utf8_path(path));
  try {
    return decode_picture(bytes, 3);
  } catch (const std::exception& e) {
    throw std::runtime_error("画像を読めません: " + path + "（" + e.what() + "）");
  }
}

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
