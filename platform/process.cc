#include "platform/process.h"

#include "common/quoted.h"

namespace mirune {

std::string timeout_message(const std::vector<std::string>& argv, double seconds) {
  std::string list = "[";
  for (size_t i = 0; i < argv.size(); ++i) list += (i ? ", " : "") + quoted_literal(argv[i]);
  list += "]";
  return "Command '" + list + "' timed out after " + number_literal(seconds) + " seconds";
}

namespace {
thread_local std::stop_token thread_stop_token;
}  // namespace

StopScope::StopScope(std::stop_token token) : previous_(std::move(thread_stop_token)) {
  thread_stop_token = std::move(token);
}

StopScope::~StopScope() { thread_stop_token = std::move(previous_); }

std::stop_token current_stop_token() { return thread_stop_token; }

}  // namespace mirune
