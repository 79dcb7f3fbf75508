/*
 * Writes one failure line to standard error, built whole first so that it goes out in a single
 * write.
 */
#include "common/log.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace mirune {

void log_failure(std::string_view what, std::string_view why) noexcept {
  try {
    std::string line = std::string(what) + "に失敗しました：" + std::string(why);
    // Line breaks are made blanks so that a reason spanning lines stays one log line.
    std::replace(line.begin(), line.end(), '\n', ' ');
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  } catch (...) {
    std::fputs("失敗を記録できませんでした\n", stderr);
  }
}

}  // namespace mirune
