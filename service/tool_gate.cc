/*
 * Runs are admitted in reserved order and counted against a limit. reserve hands out consecutive
 * numbers. enter waits until its number equals next_to_enter_ and running_ is below limit_. leave
 * lowers running_. Given-up turns wait in forgone_ until next_to_enter_ reaches them. All state is
 * guarded by mu_, and each change that can free a waiter notifies cv_ after the lock is dropped.
 */
#include "service/tool_gate.h"

#include <algorithm>

#include "service/settings.h"

namespace mirune {

void ToolGate::set_limit(int limit) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A limit below 1 becomes 1, so the gate can still admit runs.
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
  // A negative count reserves nothing.
  next_reserved_ += std::max(0, count);
  return first;
}

// Called with mu_ held, e.g. with next 5 and forgone {6, 7, 9} it stops at 8, keeping 9.
void ToolGate::advance_locked() {
  ++next_to_enter_;
  while (forgone_.erase(next_to_enter_) != 0) ++next_to_enter_;
}

bool ToolGate::enter(long long turn, std::stop_token stop) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, stop, [&] { return turn == next_to_enter_ && running_ < limit_; });
  // A stop wins even when the turn is ready, so a stopped job never enters.
  if (stop.stop_requested()) {
    // forgo takes mu_ itself.
    lock.unlock();
    forgo(turn);
    return false;
  }
  advance_locked();
  ++running_;
  lock.unlock();
  cv_.notify_all();  // the next turn may go too
  return true;
}

void ToolGate::count_in() {
  std::lock_guard<std::mutex> lock(mu_);
  ++running_;
}

void ToolGate::forgo(long long turn) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A turn already passed is ignored.
    if (turn < next_to_enter_) return;
    if (turn == next_to_enter_) {
      advance_locked();
    } else {
      forgone_.insert(turn);
    }
  }
  cv_.notify_all();
}

long long ToolGate::place(long long turn) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (turn < next_to_enter_) return 0;
  long long ahead = 0;
  for (auto it = forgone_.begin(); it != forgone_.end() && *it < turn; ++it) ++ahead;
  // E.g. next 1, forgone {2, 3}, turn 4: 4 − 1 + 1 − 2 = 2.
  return turn - next_to_enter_ + 1 - ahead;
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
  // 0 becomes 1 and 50 becomes 16; 2.5 or "4" give the default.
  return static_cast<int>(std::clamp<long long>(it->get<long long>(), 1, TOOL_RUNS_MAX));
}

}  // namespace mirune
