#include "service/tool_gate.h"

#include <algorithm>

#include "service/settings.h"

namespace mirune {

void ToolGate::set_limit(int limit) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    limit_ = std::max(1, limit);
  }
  cv_.notify_all();
}

int ToolGate::limit() const {
  std::lock_guard<std::mutex> lock(mu_);
  return limit_;
}

long long ToolGate::reserve(int count) {
  std::lock_guard<std::mutex> lock(mu_);
  const long long first = next_reserved_;
  next_reserved_ += std::max(0, count);
  return first;
}

void ToolGate::enter(long long turn) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return turn == next_to_enter_ && running_ < limit_; });
  ++next_to_enter_;
  ++running_;
  lock.unlock();
  cv_.notify_all();  // the next turn may go too
}

void ToolGate::leave() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    --running_;
  }
  cv_.notify_all();
}

ToolGate& tool_gate() {
  // Never destroyed: job threads may still wait here while the process ends.
  static auto* gate = new ToolGate(TOOL_RUNS_DEFAULT);
  return *gate;
}

int configured_tool_runs() {
  const Json settings = load_settings();
  const auto it = settings.find("max_tool_runs");
  if (it == settings.end() || !it->is_number_integer()) return TOOL_RUNS_DEFAULT;
  return static_cast<int>(std::clamp<long long>(it->get<long long>(), 1, TOOL_RUNS_MAX));
}

}  // namespace mirune
