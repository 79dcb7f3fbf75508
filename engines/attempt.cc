#include "engines/attempt.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <stdexcept>

#include "common/failure_text.h"
#include "common/quoted.h"
#include "common/text.h"
#include "engines/engine.h"
#include "platform/env.h"

namespace mirune {
namespace {

// "<digits>-<16 hex>" after the prefix: the process id; -1 for the older
// "<16 hex>" naming; -2 for a name that is none of ours.
long long owner_of(const std::string& rest) {
  static const std::regex with_pid("([0-9]{1,10})-[0-9a-f]{16}");
  static const std::regex without_pid("[0-9a-f]{16}");
  std::smatch m;
  if (std::regex_match(rest, m, with_pid)) return std::stoll(m[1]);
  if (std::regex_match(rest, without_pid)) return -1;
  return -2;
}

}  // namespace

void remove_stale_attempt_folders() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return;
  const auto day_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_utf8(it->path().filename());
    std::string rest;
    for (const char* prefix : {"mirune-codex-", "mirune-gemini-"}) {
      if (name.rfind(prefix, 0) == 0) rest = name.substr(std::strlen(prefix));
    }
    if (rest.empty()) continue;
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec) || it->is_symlink(entry_ec)) continue;
    const long long owner = owner_of(rest);
    const bool stale = owner >= 0 ? !process_running(owner)
                                  : owner == -1 && fs::last_write_time(it->path(), entry_ec) < day_ago && !entry_ec;
    if (stale) fs::remove_all(it->path(), entry_ec);
  }
}

AttemptFolder::AttemptFolder(const std::string& prefix) {
  static std::mutex mutex;
  static std::mt19937_64 random{std::random_device{}()};
  const fs::path base = fs::temp_directory_path();
  for (int tries = 0;; ++tries) {
    unsigned long long number;
    {
      std::lock_guard<std::mutex> lock(mutex);
      number = random();
    }
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", number);
    path_ = base / (prefix + std::to_string(current_process_id()) + "-" + suffix);
    std::error_code ec;
    if (fs::create_directory(path_, ec)) return;
    if (ec || tries > 100) {
      throw std::runtime_error("一時フォルダを作れません: " + path_utf8(path_) + "（" + error_code_text(ec) + "）");
    }
  }
}

AttemptFolder::~AttemptFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::vector<fs::path> copy_references(const std::vector<std::string>& refs, const fs::path& folder) {
  std::vector<fs::path> copies;
  for (size_t i = 0; i < refs.size(); ++i) {
    const fs::path source = utf8_path(refs[i]);
    const std::string extension = lower(path_utf8(source.extension()));
    const fs::path copy = folder / utf8_path("ref" + std::to_string(i + 1) + extension);
    std::error_code ec;
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) throw std::runtime_error("参照画像をコピーできません: " + refs[i] + "（" + error_code_text(ec) + "）");
    copies.push_back(copy);
  }
  return copies;
}

ProcessResult run_tool(const ProcessOptions& options) {
  try {
    return run_process(options);
  } catch (const ProcessStopped& e) {
    throw EngineError("stopped", e.what());
  } catch (const std::runtime_error& e) {
    const bool timed_out = options.timeout_seconds > 0 &&
                           e.what() == timeout_message(options.argv, options.timeout_seconds);
    throw EngineError(timed_out ? "timeout" : "not_installed", e.what());
  }
}

void write_note(const std::string& line) {
  static std::mutex mutex;
  const std::string whole = line + "\n";
  std::lock_guard<std::mutex> lock(mutex);
  std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

std::string retry_note(int attempt, const std::string& text) {
  return "  再試行 " + std::to_string(attempt) + ": 画像を取れず（" + quoted_literal(text) + "）";
}

double modified_seconds(const fs::path& path) {
  const auto file_time = fs::last_write_time(path);
  const auto system_time = std::chrono::file_clock::to_sys(file_time);
  return std::chrono::duration<double>(system_time.time_since_epoch()).count();
}

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}


}  // namespace mirune
