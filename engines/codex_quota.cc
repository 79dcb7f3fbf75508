#include "engines/codex_quota.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>
#include <vector>

#include "common/text.h"
#include "engines/codex.h"
#include "engines/codex_account.h"
#include "engines/codex_failure.h"
#include "platform/env.h"
#include "platform/local_time.h"
#include "platform/process.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;

constexpr size_t LOGS_READ = 5;
constexpr double REFRESH_TIMEOUT = 120;

// Only a line holding this can hold a match; checked before the expression.
constexpr std::string_view MARK = "\"primary\":{\"used_percent\":";

const RE2& rate_limit_re() {
  static const RE2 re(
      R"re("primary":\{"used_percent":([\d.]+).*?"resets_at":(\d+)\},"secondary":\{"used_percent":([\d.]+).*?"resets_at":(\d+))re");
  return re;
}

struct LogFile {
  fs::path path;
  fs::file_time_type modified;
};

bool visible(const fs::path& p) { return !path_utf8(p.filename()).starts_with("."); }

// The entries directly inside `folder` (none when it cannot be listed).
std::vector<fs::directory_entry> entries_of(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (visible(it->path())) entries.push_back(*it);
  }
  return entries;
}

// sessions/*/*/*/rollout-*.jsonl, newest first, at most LOGS_READ of them.
std::vector<LogFile> newest_logs() {
  const fs::path sessions = codex_home() / "sessions";
  std::vector<LogFile> logs;
  for (const auto& year : entries_of(sessions)) {
    for (const auto& month : entries_of(year.path())) {
      for (const auto& day : entries_of(month.path())) {
        for (const auto& file : entries_of(day.path())) {
          const std::string name = path_utf8(file.path().filename());
          if (!name.starts_with("rollout-") || !name.ends_with(".jsonl")) continue;
          std::error_code ec;
          const auto modified = fs::last_write_time(file.path(), ec);
          if (!ec) logs.push_back({file.path(), modified});
        }
      }
    }
  }
  std::sort(logs.begin(), logs.end(), [](const LogFile& a, const LogFile& b) { return a.modified > b.modified; });
  if (logs.size() > LOGS_READ) logs.resize(LOGS_READ);
  return logs;
}

// Where MARK occurs in `text`, in order. memchr, which every C library runs
// at memory speed, finds the mark's "{" (rare in the logs' long fields: text,
// base64) and memcmp checks the mark around it: as fast as the C library's
// memmem where it has one, several times a generic search's speed.
std::vector<size_t> mark_positions(std::string_view text) {
  constexpr size_t kBrace = MARK.find('{');
  std::vector<size_t> positions;
  if (text.size() < MARK.size()) return positions;
  const char* const begin = text.data();
  const char* at = begin + kBrace;
  const char* const stop = begin + (text.size() - MARK.size()) + kBrace + 1;  // past the last brace that fits
  while (const void* hit = std::memchr(at, '{', static_cast<size_t>(stop - at))) {
    const char* const start = static_cast<const char*>(hit) - kBrace;
    if (std::memcmp(start, MARK.data(), MARK.size()) == 0) positions.push_back(static_cast<size_t>(start - begin));
    at = static_cast<const char*>(hit) + 1;
  }
  return positions;
}

template <typename Number>
bool parse_number(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// The last match within one line. `complete` is false for a last line without
// its line break (perhaps still being written): a match that reaches its very
// end may lack digits yet and does not count.
std::optional<RateLimits> last_match_in_line(std::string_view raw, bool complete) {
  if (raw.find(MARK) == std::string_view::npos) return std::nullopt;
  const std::string line = decode_utf8_lossy(raw);
  re2::StringPiece rest(line);
  re2::StringPiece used1, reset1, used2, reset2;
  std::optional<RateLimits> last;
  while (RE2::FindAndConsume(&rest, rate_limit_re(), &used1, &reset1, &used2, &reset2)) {
    if (!complete && rest.empty()) break;
    RateLimits found;
    if (parse_number(std::string_view(used1.data(), used1.size()), found.primary_used) &&
        parse_number(std::string_view(reset1.data(), reset1.size()), found.primary_resets) &&
        parse_number(std::string_view(used2.data(), used2.size()), found.secondary_used) &&
        parse_number(std::string_view(reset2.data(), reset2.size()), found.secondary_resets)) {
      last = found;
    }
  }
  return last;
}

std::string local_time_text(long long seconds) {
  const std::tm local = local_time(static_cast<std::time_t>(seconds));
  char text[32];
  std::strftime(text, sizeof text, "%m/%d %H:%M", &local);
  return text;
}

long long whole_seconds(fs::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::floor<std::chrono::seconds>(system).time_since_epoch().count();
}

Json report_of(const RateLimits& limits, fs::file_time_type checked, bool refreshing) {
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  const bool five_hour_cleared = now >= limits.primary_resets;
  const bool week_cleared = now >= limits.secondary_resets;
  Json r = Json::object();
  r["five_hour"] = five_hour_cleared ? 0.0 : limits.primary_used;
  r["five_hour_reset"] = local_time_text(limits.primary_resets);
  r["five_hour_cleared"] = five_hour_cleared;
  r["week"] = week_cleared ? 0.0 : limits.secondary_used;
  r["week_reset"] = local_time_text(limits.secondary_resets);
  r["checked"] = local_time_text(whole_seconds(checked));
  r["refreshing"] = refreshing;
  return r;
}

// The newest reading and the time of its log.
struct Reading {
  RateLimits limits;
  fs::file_time_type modified;
};

std::optional<Reading> newest_reading() {
  for (const auto& log : newest_logs()) {
    if (const auto limits = last_rate_limits(log.path)) return Reading{*limits, log.modified};
  }
  return std::nullopt;
}

// A log's time may be a little behind the clock read before its run began
// (coarse file clocks): a reading this close to the refresh counts as its own.
constexpr auto CLOCK_SLACK = std::chrono::seconds(2);

bool news_since(const std::optional<Reading>& reading, fs::file_time_type since) {
  return reading && reading->modified + CLOCK_SLACK >= since;
}

// What to tell the user about a quota request that gave no figures, from
// what the tool said (its own words are not shown: they are English).
std::string refresh_failure_text(const ProcessResult& run) {
  const std::string reason = codex::tool_reason(run.err + "\n" + run.out);
  const std::string cause = reason.empty() ? "" : codex::cause_of_reason(reason);
  if (cause == "not_signed_in" || (reason.empty() && lower(run.err).find("not logged in") != std::string::npos)) {
    return "Codex にサインインしていません。ターミナルで「codex login」を実行し、ChatGPT でサインインしてから「更新」を押してください。";
  }
  if (cause == "usage_limit") return "Codex の使用量が上限に達していて、問い合わせに答えませんでした。";
  if (cause == "disconnected") return "Codex のサービスにつながりませんでした。インターネットへの接続を確かめてから「更新」を押してください。";
  if (cause == "service_busy") return "Codex のサービスが混み合っています。少し待ってから「更新」を押してください。";
  if (run.exit_code != 0) {
    return "Codex が問い合わせに失敗しました（終了コード " + std::to_string(run.exit_code) +
           "）。ターミナルで codex を一度起動して、動くか確かめてください。";
  }
  return "Codex は答えましたが、使用量を記録に残しませんでした。少し待ってから「更新」を押してください。";
}

}  // namespace

CodexQuota& codex_quota() {
  static auto* quota = new CodexQuota;  // never destroyed: refresh threads may outlive exit handlers
  return *quota;
}

std::optional<RateLimits> last_rate_limits(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  std::streamoff unread = in.tellg();
  if (unread <= 0) return std::nullopt;

  // Reads backwards in growing chunks. `pending` holds the bytes just before
  // the lines already looked at; unless the start of the file is reached, its
  // first line may begin further back and waits for the next chunk.
  std::string pending;
  size_t chunk = 1 << 16;
  for (;;) {
    if (unread > 0) {
      const auto take = std::min<std::streamoff>(unread, static_cast<std::streamoff>(chunk));
      unread -= take;
      std::string block(static_cast<size_t>(take), '\0');
      in.seekg(unread);
      if (!in.read(block.data(), static_cast<std::streamsize>(take))) return std::nullopt;
      pending.insert(0, block);
      chunk = std::min<size_t>(chunk * 2, 1 << 24);
    }
    size_t whole_from = 0;
    if (unread > 0) {
      const size_t nl = pending.find('\n');
      if (nl == std::string::npos) continue;
      whole_from = nl + 1;
    }
    // The whole lines, last first; only those holding MARK can match. The
    // file's own last line may lack its line break: it is then unfinished.
    const std::string_view whole = std::string_view(pending).substr(whole_from);
    size_t visited_from = whole.size();  // lines from here on were looked at
    const auto marks = mark_positions(whole);
    for (auto mark = marks.rbegin(); mark != marks.rend(); ++mark) {
      if (*mark >= visited_from) continue;
      const size_t before = whole.rfind('\n', *mark);
      const size_t start = before == std::string_view::npos ? 0 : before + 1;
      const size_t after = whole.find('\n', *mark);
      const size_t stop = after == std::string_view::npos ? whole.size() : after;
      if (auto found = last_match_in_line(whole.substr(start, stop - start), after != std::string_view::npos)) {
        return found;
      }
      visited_from = start;
    }
    if (unread == 0) return std::nullopt;
    pending.resize(whole_from);
  }
}

void CodexQuota::reset() {
  refreshing_.clear();
  note_refresh("", {});
}

void CodexQuota::note_refresh(std::string error, fs::file_time_type began) {
  std::lock_guard<std::mutex> hold(lock_);
  refresh_error_ = std::move(error);
  refresh_began_ = began;
}

Json CodexQuota::report() const {
  const std::optional<Reading> reading = newest_reading();
  const bool running = refreshing();
  std::string error;
  if (!running) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!news_since(reading, refresh_began_)) error = refresh_error_;
  }
  if (reading) {
    Json r = report_of(reading->limits, reading->modified, running);
    if (!error.empty()) r["refresh_error"] = error;
    return r;
  }
  if (running) return Json{{"refreshing", true}};
  if (!error.empty()) return Json{{"refreshing", false}, {"refresh_error", error}};
  return nullptr;
}

std::optional<RateLimits> CodexQuota::latest() const {
  const std::optional<Reading> reading = newest_reading();
  if (!reading) return std::nullopt;
  return reading->limits;
}

void CodexQuota::refresh() {
  std::error_code ec;
  const auto began = fs::file_time_type::clock::now();
  if (CODEX().empty() || !fs::exists(fs::symlink_status(utf8_path(CODEX()), ec))) {
    note_refresh("Codex が見つからないため、使用量を問い合わせられません。Codex をインストールしてサインインしてください。", began);
    return;
  }
  if (refreshing_.test_and_set()) return;
  std::string error;
  try {
    ProcessOptions options;
    // Never ephemeral: the run's log is what is read.
    options.argv = codex_args({"-"}, /*may_be_ephemeral=*/false);
    options.input = "Reply with only: ok";
    options.timeout_seconds = REFRESH_TIMEOUT;
    options.cwd = path_utf8(fs::temp_directory_path());
    options.env = child_env();
    options.creation_flags = hidden_window();
    error = refresh_failure_text(run_process(options));
  } catch (const ProcessStopped&) {
    error = "問い合わせを止めました。";
  } catch (const std::exception& e) {
    // The message names a time-out or a program that could not start.
    error = std::string(e.what()).find("timed out") != std::string::npos
                ? "Codex が " + std::to_string(static_cast<int>(REFRESH_TIMEOUT)) + " 秒たっても答えませんでした。少し待ってから「更新」を押してください。"
                : "Codex を起動できませんでした。インストールし直してから「更新」を押してください。";
  }
  // A refresh is a courtesy: whatever went wrong leaves the last figures as
  // they were, and is said only while nothing newer has been read.
  note_refresh(news_since(newest_reading(), began) ? std::string() : error, began);
  refreshing_.clear();
}

void CodexQuota::refresh_after_job(std::function<void()> then) {
  if (!ephemeral()) {
    if (then) then();
    return;
  }
  std::thread([this, then = std::move(then)] {
    refresh();
    if (then) then();
  }).detach();
}

}  // namespace mirune
