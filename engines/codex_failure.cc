/*
 * Turns what a Codex run printed into a failure reason, a cause word and a time the limit lifts.
 * tool_reason picks the last error line; cause_of_reason sorts it by keywords into a cause, which
 * retry_may_help judges; retry_time_of_reason reads a relative or clock time from a usage-limit
 * reason. Matching is on lower-cased text, except in tool_reason, which keeps the line as printed.
 */
#include "engines/codex_failure.h"

#include <initializer_list>
#include <string_view>

#include <re2/re2.h>

#include "common/text.h"
#include "platform/local_time.h"

namespace mirune::codex {
namespace {

// True when any word occurs as a plain substring, so "500" also matches inside a longer number.
bool mentions(const std::string& text, std::initializer_list<std::string_view> words) {
  for (const auto word : words) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string tool_reason(const std::string& log) {
  std::string reason;
  size_t start = 0;
  // Each qualifying line replaces reason, so the last one wins; a final line without '\n' is still
  // read because end then becomes log.size().
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string_view line(log.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if ((line.starts_with("ERROR: ") || line.starts_with("Error: ")) &&
        !line.substr(7).starts_with("Reconnecting...")) {
      reason = std::string(line);
    }
    start = end + 1;
  }
  return reason;
}

std::string cause_of_reason(const std::string& reason) {
  const std::string text = lower(reason);
  // Order decides overlaps: a reason naming both a quota and a 401 is usage_limit, and
  // "connection" is tried before the busy words.
  if (mentions(text, {"usage limit", "usage_limit", "quota"})) return "usage_limit";
  if (mentions(text, {"not logged in", "log in", "login", "sign in", "signed in", "log out", "refresh token",
                      "access token", "unauthorized", "401"})) {
    return "not_signed_in";
  }
  if (mentions(text, {"disconnected", "network error", "connection"})) return "disconnected";
  if (mentions(text, {"high demand", "temporary error", "server error", "internal", "overloaded", "unavailable",
                      "too many requests", "rate limit", "429", "500", "502", "503", "504"})) {
    return "service_busy";
  }
  return "tool_error";
}

bool retry_may_help(const std::string& cause) { 
  // Any other cause word gives false.
  return cause == "no_image" || cause == "disconnected" || cause == "tool_error";
}

std::optional<long long> retry_time_of_reason(const std::string& reason, long long now) {
  const std::string text = lower(reason);
  static const RE2 in_re(R"(try again in ((?:\s*(?:,|and)?\s*\d+\s*(?:days?|hours?|hrs?|minutes?|mins?|seconds?|secs?))+))");
  static const RE2 part_re(R"((\d+)\s*([a-z]+))");
  std::string span;
  if (RE2::PartialMatch(text, in_re, &span)) {
    long long seconds = 0;
    re2::StringPiece rest(span);
    long long amount = 0;
    std::string unit;
    while (RE2::FindAndConsume(&rest, part_re, &amount, &unit)) {
      const char first = unit[0];
      // Only the unit's first letter counts. Example: "try again in 1 hour 47 minutes" adds 3600 +
      // 2820 = 6420 seconds to now.
      seconds += amount * (first == 'd' ? 86400 : first == 'h' ? 3600 : first == 'm' ? 60 : 1);
    }
    return now + seconds;
  }
  static const RE2 at_re(R"(try again at (\d{1,2}):(\d{2})\s*(am|pm)?)");
  int hour = 0, minute = 0;
  std::string half;
  // A minute above 59 or an hour above 23 rejects the text.
  if (!RE2::PartialMatch(text, at_re, &hour, &minute, &half) || minute > 59 || hour > 23) return std::nullopt;
  if (!half.empty()) {
    if (hour < 1 || hour > 12) return std::nullopt;
    // With am/pm the hour must be 1 to 12: 12 am becomes 0, 12 pm stays 12, 7 pm becomes 19.
    hour = hour % 12 + (half == "pm" ? 12 : 0);
  }
  const std::tm local = local_time(static_cast<std::time_t>(now));
  const long long of_day = local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
  const long long wanted = hour * 3600LL + minute * 60LL;
  // Wrapped into 0 to 86399, so a time already past today means tomorrow; the double modulo keeps
  // a negative difference positive. Example: at 20:00 local, "7:40 pm" waits 86400 - 1200 = 85200
  // seconds.
  return now + ((wanted - of_day) % 86400 + 86400) % 86400;
}

}  // namespace mirune::codex
