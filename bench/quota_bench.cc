// quota() over five rollout logs of 50 MB each, in a temporary HOME.
// Target: at most 40 ms when the newest log holds rate limits near its end;
// linear in the bytes read when it must go back through all five.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engines/codex_quota.h"

namespace fs = std::filesystem;

namespace {

const size_t LOG_BYTES = 50u << 20;

std::string limits_line(double used) {
  return "{\"timestamp\":\"2026-12-16T10:00:00Z\",\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\","
         "\"rate_limits\":{\"limit_id\":\"codex\",\"limit_name\":null,\"primary\":{\"used_percent\":" +
         std::to_string(used) +
         ",\"window_minutes\":300,\"resets_at\":4102444800},\"secondary\":{\"used_percent\":40.0,\"window_minutes\":"
         "10080,\"resets_at\":4102444800},\"credits\":null}}}\n";
}

// Mostly event lines of a few kilobytes; a rate-limit line every `every`
// lines (never when `every` is 0), and one close to the end when `tail`.
void write_log(const fs::path& path, size_t every, bool tail, int age) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  const std::string event = "{\"timestamp\":\"2026-12-16T10:00:00Z\",\"type\":\"response_item\",\"payload\":{\"type\":"
                            "\"message\",\"content\":\"" + std::string(3000, 'x') + "\"}}\n";
  size_t written = 0, line = 0;
  while (written < LOG_BYTES) {
    const std::string& text = (every && ++line % every == 0) ? limits_line(12.5) : event;
    out << text;
    written += text.size();
    if (tail && written + 40 * event.size() >= LOG_BYTES && written + 39 * event.size() < LOG_BYTES) {
      const std::string last = limits_line(33.0);
      out << last;
      written += last.size();
    }
  }
  out.close();
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
}

double median_ms(int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto report = mirune::codex_quota().report();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (i == 0) std::printf("  report: %s\n", report.dump().c_str());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  const fs::path home = fs::temp_directory_path() / ("mirune-quota-bench-" + std::to_string(::getpid()));
  ::setenv("HOME", home.c_str(), 1);
  const fs::path day = home / ".codex" / "sessions" / "2026" / "12" / "16";

  std::printf("writing five logs of %zu MB ...\n", LOG_BYTES >> 20);
  for (int i = 0; i < 5; ++i) write_log(day / ("rollout-" + std::to_string(i) + ".jsonl"), 500, i == 0, 10 * i + 10);
  std::printf("newest log holds rate limits near its end: %.2f ms (target <= 40 ms)\n", median_ms(21));

  // No log has any: all five are read whole, from the end to the start.
  for (int i = 0; i < 5; ++i) write_log(day / ("rollout-" + std::to_string(i) + ".jsonl"), 0, false, 10 * i + 10);
  const double all_ms = median_ms(5);
  std::printf("no log holds rate limits, five read whole (250 MB): %.0f ms, %.0f MB/s\n", all_ms,
              250.0 / (all_ms / 1000.0));

  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
