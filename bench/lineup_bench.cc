// Lineup sheets of seven 1024 x 1536 noisy PNG members (about 4 MB each, so
// that decoding does real work): the whole call as the cast job makes it, and
// the share of decode, resize, text and encode measured one step at a time.
//   lineup_bench [RUNS]
//   lineup_bench --members   only writes the members, and prints their folder
//                            (for lineup_vs_pillow.py)
#include <chrono>
#include <ctime>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "imaging/png.h"
#include "platform/env.h"
#include "results/records.h"
#include "service/lineup.h"

namespace fs = std::filesystem;
using mirune::Picture;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor time since `start` (the steps below run on one thread).
double cpu_since(std::clock_t start) { return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC; }

// A soft picture with strong grain: PNG cannot squeeze it much.
Picture noisy_member(unsigned seed) {
  Picture p;
  p.width = 1024;
  p.height = 1536;
  p.pixels.resize(static_cast<size_t>(p.width) * p.height * 3);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> grain(-24, 24);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      unsigned char* px = &p.pixels[(static_cast<size_t>(y) * p.width + x) * 3];
      const int base[3] = {(x * 255) / p.width, (y * 255) / p.height, static_cast<int>((seed * 40) % 256)};
      for (int c = 0; c < 3; ++c) px[c] = static_cast<unsigned char>(std::clamp(base[c] + grain(rng), 0, 255));
    }
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const bool members_only = argc > 1 && std::string(argv[1]) == "--members";
  const int runs = argc > 1 && !members_only ? std::atoi(argv[1]) : 5;
  mirune::set_src(MIRUNE_BENCH_SOURCE_DIR);
  const fs::path dir = fs::temp_directory_path() / "mirune-lineup-bench";
  fs::create_directories(dir);
  const std::vector<std::string> names = {"あおい", "ひなた", "委員長", "元気", "テスト", "みどり", "Ren"};
  std::vector<std::string> images;
  size_t total_bytes = 0;
  for (unsigned i = 0; i < names.size(); ++i) {
    const fs::path file = dir / ("member" + std::to_string(i) + ".png");
    if (!fs::exists(file)) mirune::write_binary_file(file, mirune::encode_png(noisy_member(i + 1)));
    total_bytes += fs::file_size(file);
    images.push_back(file.string());
  }
  std::printf("members: 7 x 1024x1536, %.1f MB each on average\n", total_bytes / 7.0 / 1e6);
  if (members_only) {
    std::printf("%s\n", mirune::path_utf8(dir).c_str());
    return 0;
  }

  // Wall time on an idle machine is the figure; the processor time of all
  // threads shows what it would be when other work shares the cores.
  double best = 1e9, best_cpu = 1e9;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpu_start = std::clock();
    mirune::lineup(images, names, (dir / "color.png").string(), (dir / "gray.png").string());
    best = std::min(best, seconds_since(start));
    best_cpu = std::min(best_cpu, static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC);
  }
  std::printf("lineup(): best of %d runs %.3f s wall, %.3f s processor time of all threads (target 0.65 s wall)\n",
              runs, best, best_cpu);

  // One step at a time, on one thread, for the shares.
  double decode = 0, resize = 0, text = 0, encode = 0;
  std::vector<Picture> decoded;
  std::clock_t t = std::clock();
  for (const std::string& image : images) decoded.push_back(mirune::decode_rgb(image));
  decode = cpu_since(t);
  t = std::clock();
  std::vector<Picture> cells;
  for (const Picture& p : decoded) cells.push_back(mirune::fit_to_cell(p));
  resize = cpu_since(t);
  Picture sheet;
  sheet.width = 400 * 7;
  sheet.height = 577;
  sheet.pixels.assign(static_cast<size_t>(sheet.width) * sheet.height * 3, 255);
  for (int i = 0; i < 7; ++i) {
    for (int y = 0; y < 533; ++y) {
      std::copy_n(&cells[i].pixels[static_cast<size_t>(y) * 1200], 1200,
                  &sheet.pixels[(static_cast<size_t>(y) * sheet.width + 400 * i) * 3]);
    }
  }
  t = std::clock();
  const auto font = mirune::label_font(24);
  for (int i = 0; i < 7; ++i) font->draw(sheet, 400 * i + (400 - font->advance(names[i])) / 2, 541, names[i]);
  text = cpu_since(t);
  t = std::clock();
  const size_t png_bytes = mirune::encode_png(sheet).size() + mirune::encode_png(mirune::convert_channels(sheet, 1)).size();
  encode = cpu_since(t);
  const double sum = decode + resize + text + encode;
  std::printf("serial steps (processor time): decode %.3f s (%.0f%%), resize %.3f s (%.0f%%), text %.3f s (%.0f%%), "
              "grey+encode %.3f s (%.0f%%); sheets %zu bytes; font %s\n",
              decode, 100 * decode / sum, resize, 100 * resize / sum, text, 100 * text / sum, encode,
              100 * encode / sum, png_bytes, font->source().c_str());
  return 0;
}
