/*
 * Builds the temporary path a whole-file write goes through, unique per call within this process,
 * and throws the shared write-failure error.
 */
#include "platform/temporary_name.h"

#include <atomic>
#include <stdexcept>

#include "common/files.h"
#include "platform/process.h"

namespace mirune {

std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  // Atomic, so concurrent calls still get distinct counts.
  static std::atomic<unsigned long long> counter{0};
  // The process id keeps names apart across processes.
  const std::string name = "." + path_utf8(target.filename()) + "." + std::to_string(current_process_id()) + "-" +
                           std::to_string(++counter) + ".tmp";
  return target.parent_path() / utf8_path(name);
}

void write_failed(const std::filesystem::path& target, const std::string& reason) {
  throw std::runtime_error("ファイルを書けません: " + path_utf8(target) + "（" + reason + "）");
}

}  // namespace mirune
