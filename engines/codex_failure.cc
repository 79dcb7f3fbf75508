#include "engines/codex_failure.h"

#include <initializer_list>
#include <string_view>

#include "common/text.h"

namespace mirune::codex {
namespace {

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
  return cause == "no_image" || cause == "disconnected" || cause == "tool_error";
}

}  // namespace mirune::codex
