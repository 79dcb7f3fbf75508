// The history over 10,000 result folders, and the small pictures.
// Targets: the first page of the history (what the page's first screen
// asks for) within 150 ms, from a service that has never read the folders
// as well as from one that has; a small picture within 30 ms when it is
// made, within 2 ms from the cache.
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "imaging/png.h"
#include "results/favourites.h"
#include "results/history.h"
#include "results/small_pictures.h"

namespace fs = std::filesystem;
using namespace mirune;

namespace {

constexpr int kFolders = 10000;

double ms_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void spit(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

void make_folders(const fs::path& root) {
  for (int i = 0; i < kFolders; ++i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "26%02d%02d-%02d%02d%02d", 1 + i / 2000 % 12, 1 + i / 80 % 25, i / 3600 % 24,
                  i / 60 % 60, i % 60);
    const bool cast = i % 10 == 0;
    const fs::path folder = root / fs::u8path(std::string(stamp) + (cast ? "_キャスト3人" : "_キャラ" + std::to_string(i)));
    fs::create_directories(folder);
    if (cast) {
      const Json members = {{{"name", "A"}, {"gender", "female"}}, {{"name", "B"}}, {{"name", "C"}}};
      spit(folder / "cast.json", dump_pretty(Json{{"style", "C"}, {"engine", "codex"}, {"members", members},
                                                  {"prompts", {"a", "b", "c"}}, {"created", "2026-12-01T10:00:00"}}));
      for (const char* f : {"01_A.png", "02_B.png", "03_C.png", "集合絵.png"}) spit(folder / fs::u8path(f), "png");
    } else {
      const Json sel = {{"gender", i % 3 == 0 ? "male" : "female"}, {"name", "キャラ" + std::to_string(i)},
                        {"notes", "メモ " + std::to_string(i)}, {"hair_color", "silver"}};
      spit(folder / "recipe.json", dump_pretty(Json{{"selection", sel}, {"engine", "codex"},
                                                    {"prompt", std::string(1500, 'p')}, {"refs", Json::array()},
                                                    {"created", "2026-12-01T10:00:00"}}));
      spit(folder / "character_db.yaml", std::string(600, 'y'));
      for (const char* f : {"候補1.png", "候補2.png"}) spit(folder / fs::u8path(f), "png");
      spit(folder / "slots.json", R"({"count": 2, "failed": []})");
      if (i % 50 == 0) set_favourite(folder, "候補1.png", true);
    }
  }
}

// A drawn-looking 1024 x 1536 picture: flat areas beside gradients with a
// little grain (about 1 MB as PNG, as large as drawn results are).
std::string large_png() {
  Picture p = blank_picture(1024, 1536, 3, 0);
  std::mt19937 rng(3);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      unsigned char* px = p.at(x, y);
      const bool flat = (x / 64 + y / 96) % 2 == 0;
      px[0] = static_cast<unsigned char>(flat ? 230 : x / 4 + rng() % 3);
      px[1] = static_cast<unsigned char>(flat ? 200 : y / 6 + rng() % 3);
      px[2] = static_cast<unsigned char>((x + y) / 10);
    }
  }
  return encode_png(p);
}

}  // namespace

int main() {
  const fs::path work = fs::temp_directory_path() / ("mirune-history-bench-" + std::to_string(::getpid()));
  const fs::path root = work / "out";
  fs::create_directories(root);
  std::printf("making %d result folders...\n", kFolders);
  make_folders(root);
  // Past the file clock's step, so that what is read can be kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));

  const double cold = ms_of([&] { history_page(root, HistoryQuery{}); });
  std::vector<double> warm;
  for (int i = 0; i < 30; ++i) warm.push_back(ms_of([&] { history_page(root, HistoryQuery{}); }));
  // A filter over every folder: the first time reads what the read-ahead
  // (started by the first page) has not read yet.
  HistoryQuery favourites;
  favourites.favourites_only = true;
  const double filtered_first = ms_of([&] { history_page(root, favourites); });
  std::vector<double> filtered;
  for (int i = 0; i < 10; ++i) {
    filtered.push_back(ms_of([&] {
      HistoryQuery q;
      q.favourites_only = true;
      history_page(root, q);
    }));
  }
  std::printf("history, first page of 40 from %d folders: %.1f ms never read before, %.2f ms median after (target 150 ms)\n",
              kFolders, cold, median(warm));
  std::printf("history, favourites only over all folders: %.1f ms the first time, %.1f ms median after\n",
              filtered_first, median(filtered));

  const fs::path pictures = work / "pictures";
  fs::create_directories(pictures / "a");
  spit(pictures / "a" / fs::u8path("候補1.png"), large_png());
  const SmallPictures small(work / "support" / "small");
  std::vector<double> first, first_cpu, cached;
  for (int i = 0; i < 10; ++i) {
    fs::remove(small.cache_file(pictures, {"a", "候補1.png"}));
    const std::clock_t cpu = std::clock();
    first.push_back(ms_of([&] { small.get(pictures, {"a", "候補1.png"}); }));
    first_cpu.push_back((std::clock() - cpu) * 1000.0 / CLOCKS_PER_SEC);
  }
  for (int i = 0; i < 100; ++i) cached.push_back(ms_of([&] { small.get(pictures, {"a", "候補1.png"}); }));
  std::printf("small picture of a 1024x1536 PNG (%zu bytes): %.1f ms made (%.1f ms of processor time; target 30 ms), "
              "%.3f ms cached (target 2 ms), medians\n",
              static_cast<size_t>(fs::file_size(pictures / "a" / fs::u8path("候補1.png"))), median(first),
              median(first_cpu), median(cached));
  std::ifstream load("/proc/loadavg");
  std::string one_minute;
  if (load >> one_minute) std::printf("load average while measuring: %s\n", one_minute.c_str());

  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
