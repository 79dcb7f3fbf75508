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
// A plain pointer to the innermost scope's token, never an object with a
// destructor: MinGW's threads free their thread-local storage before running
// the destructors of thread_local objects, which then write into freed heap.
thread_local const std::stop_token* thread_stop_token = nullptr;
}  // namespace

StopScope::StopScope(std::stop_token token) : token_(std::move(token)), previous_(thread_stop_token) {
  thread_stop_token = &token_;
}

StopScope::~StopScope() { thread_stop_token = previous_; }

std::stop_token current_stop_token() { return thread_stop_token ? *thread_stop_token : std::stop_token(); }

}  // namespace mirune
