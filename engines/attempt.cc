/*
 * Support for one engine attempt. AttemptFolder makes a fresh folder in the temporary directory,
 * named by prefix, process id and random hex. remove_stale_attempt_folders reads that name back
 * through owner_of to decide whether the owner is gone. copy_file_below and copy_references copy
 * caller files in through open_file_below, so the bytes copied come from the file that was opened.
 * The helpers at the end map process failures onto EngineError causes, write stderr notes whole,
 * and give times as seconds since the epoch.
 */
#include "engines/attempt.h"

#include <algorithm>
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
#include "platform/file_below.h"

namespace mirune {
namespace {

// "<digits>-<16 hex>" after the prefix: the process id; -1 for the older
// "<16 hex>" naming; -2 for a name that is none of ours.
long long owner_of(const std::string& rest) {
  // regex_match must cover the whole rest. With at most 10 digits, the process id always fits
  // std::stoll.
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
  // With no temporary directory there is nothing to clean.
  if (ec) return;
  const auto day_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
  // The error-code increment ends the loop on an error instead of throwing.
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_utf8(it->path().filename());
    std::string rest;
    for (const char* prefix : {"mirune-codex-", "mirune-gemini-", "mirune-drawing-", "mirune-refs-"}) {
      // For example, "mirune-codex-123-" followed by 16 hex digits leaves rest = "123-" plus the
      // hex.
      if (name.rfind(prefix, 0) == 0) rest = name.substr(std::strlen(prefix));
    }
    // Names with no known prefix, or with nothing after it, are left alone.
    if (rest.empty()) continue;
    std::error_code entry_ec;
    // A link is skipped even when it points to a directory.
    if (!it->is_directory(entry_ec) || it->is_symlink(entry_ec)) continue;
    const long long owner = owner_of(rest);
    const bool stale = owner >= 0 ? !process_running(owner)
                                  : owner == -1 && fs::last_write_time(it->path(), entry_ec) < day_ago && !entry_ec;
    if (stale) fs::remove_all(it->path(), entry_ec);
  }
}

AttemptFolder::AttemptFolder(const std::string& prefix) {
  static std::mutex mutex;
  // Shared by all threads. The mutex guards it because the generator has state.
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
    // create_directory returns false without an error when the name exists, so another random
    // suffix is tried. A real error, or more than 101 tries, throws.
    if (fs::create_directory(path_, ec)) return;
    if (ec || tries > 100) {
      throw std::runtime_error("一時フォルダを作れません: " + path_utf8(path_) + "（" + error_code_text(ec) + "）");
    }
  }
}

AttemptFolder::~AttemptFolder() {
  std::error_code ec;
  // The error-code overload keeps the destructor from throwing.
  fs::remove_all(path_, ec);
}

namespace {

// Why `names` below `root` could not be opened as a regular file, said
// after the fact: the refusal itself was made on what was opened.
std::string why_not_copied(const fs::path& root, const std::vector<std::string>& names, const std::string& what) {
  // The path is walked one part at a time with symlink_status, so no link is followed. The first
  // missing or linked part is named. With names {"a", "b.png"} and "a" a link, the message names
  // root/a.
  fs::path at = root;
  for (const std::string& name : names) {
    at /= utf8_path(name);
    std::error_code ec;
    const fs::file_type type = fs::symlink_status(at, ec).type();
    if (type == fs::file_type::not_found) return what + "が見つかりません：" + path_utf8(at);
    if (type == fs::file_type::symlink) return what + "がリンクに置き換えられているため読みません：" + path_utf8(at);
    // Past an unreadable or odd part, only the general message with the path so far is given.
    if (ec || type == fs::file_type::none || type == fs::file_type::unknown) break;
    // Comparing addresses finds the last name, even when names repeat.
    if (&name == &names.back() && type != fs::file_type::regular)
      return what + "が普通のファイルではないため読みません：" + path_utf8(at);
  }
  return what + "を読めません：" + path_utf8(at);
}

}  // namespace

void copy_file_below(const fs::path& root, const std::vector<std::string>& names, const fs::path& copy,
                     const std::string& what) {
  fs::path source = root;
  // source is used only in messages.
  for (const std::string& name : names) source /= utf8_path(name);
  const FileBelow found = open_file_below(root, names);
  if (found.kind != FileBelow::Kind::kFile) throw std::runtime_error(why_not_copied(root, names, what));
  std::ofstream out(copy, std::ios::binary | std::ios::trunc);
  char piece[65536];
  // The file is read for exactly this many bytes, so a file that grows meanwhile is cut at its
  // size when opened.
  unsigned long long left = found.file->size();  // what was there when it was opened, however it grows
  while (out && left > 0) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<unsigned long long>(left, sizeof piece));
    const long n = found.file->read_some(piece, wanted);
    // A file that shrank, or a read error, ends the copy before the expected size.
    if (n <= 0) throw std::runtime_error(what + "を読めません（途中で読めなくなりました）：" + path_utf8(source));
    out.write(piece, n);
    left -= static_cast<unsigned long long>(n);
  }
  // Closing flushes, so write errors show up only after it.
  out.close();
  if (!out) throw std::runtime_error(what + "をコピーできません：" + path_utf8(copy));
}

std::vector<fs::path> copy_references(const std::vector<std::string>& refs, const fs::path& folder) {
  std::vector<fs::path> copies;
  for (size_t i = 0; i < refs.size(); ++i) {
    const fs::path source = utf8_path(refs[i]);
    const std::string extension = lower(path_utf8(source.extension()));
    // For example, the second reference "/x/Photo.JPG" becomes ref2.jpg.
    const fs::path copy = folder / utf8_path("ref" + std::to_string(i + 1) + extension);
    const fs::path parent = source.has_parent_path() ? source.parent_path() : fs::path(".");
    // Only the file name is checked against links. The parent folder is taken as given.
    copy_file_below(parent, {path_utf8(source.filename())}, copy, "参照画像");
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
    // A timeout is recognized only when the message equals exactly the one timeout_message builds.
    // Any other runtime_error counts as a tool that cannot start.
    const bool timed_out = options.timeout_seconds > 0 &&
                           e.what() == timeout_message(options.argv, options.timeout_seconds);
    throw EngineError(timed_out ? "timeout" : "not_installed", e.what());
  }
}

void write_note(const std::string& line) {
  static std::mutex mutex;
  const std::string whole = line + "\n";
  std::lock_guard<std::mutex> lock(mutex);
  // One fwrite of the whole line under the lock, then a flush, keeps lines from different threads
  // apart.
  std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

std::string retry_note(int attempt, const std::string& text) {
  return "  再試行 " + std::to_string(attempt) + ": 画像を取れず（" + quoted_literal(text) + "）";
}

double modified_seconds(const fs::path& path) {
  const auto file_time = fs::last_write_time(path);
  // file_clock has its own epoch, so it is converted to system time first.
  const auto system_time = std::chrono::file_clock::to_sys(file_time);
  return std::chrono::duration<double>(system_time.time_since_epoch()).count();
}

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}


}  // namespace mirune
