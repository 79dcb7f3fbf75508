#include "platform/folder_probe.h"

#include <stdexcept>
#include <system_error>

#include "common/failure_text.h"
#include "platform/replace_file.h"
#include "platform/temporary_name.h"

namespace mirune {
namespace {

// The reason replace_file gave, from "…: <path>（<reason>）"; the whole
// message when it has no such end.
std::string reason_of(const std::string& message) {
  static const std::string open = "（", close = "）";
  const size_t at = message.rfind(open);
  if (at == std::string::npos || message.size() < close.size() ||
      message.compare(message.size() - close.size(), close.size(), close) != 0)
    return message;
  return message.substr(at + open.size(), message.size() - close.size() - at - open.size());
}

}  // namespace

std::string write_probe_problem(const std::filesystem::path& folder) {
  const std::filesystem::path probe = temporary_beside(folder / ".mirune-probe");
  try {
    replace_file(probe, "mirune");
  } catch (const std::exception& e) {
    std::string reason = reason_of(e.what());
    // A system's own folder (/proc) answers a new file as if the folder
    // were not there, which it plainly is.
    std::error_code ec;
    if (reason == "フォルダがありません" && std::filesystem::is_directory(folder, ec))
      reason = "ファイルを作れない特別なフォルダです";
    return reason;
  }
  std::error_code ec;
  std::filesystem::remove(probe, ec);
  return ec ? error_code_text(ec) : "";
}

}  // namespace mirune
