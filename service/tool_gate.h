// The one limit on outside-tool runs at once (settings.json "max_tool_runs",
// TOOL_RUNS_DEFAULT when absent or unusable). Every drawing of a candidate, a
// cast member or a group picture waits here for its turn; turns are given in
// the order they were reserved, and a job reserves all of its turns in one
// piece, so jobs are served in the order they asked. Thread-safe.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <stop_token>

namespace mirune {

inline constexpr int TOOL_RUNS_DEFAULT = 4;
inline constexpr int TOOL_RUNS_MAX = 16;

class ToolGate {
 public:
  explicit ToolGate(int limit) : limit_(limit) {}

  // Takes effect for the turns that start from now on.
  void set_limit(int limit);
  int limit() const;

  // Reserves `count` consecutive turns after every turn reserved before;
  // returns the first. Each reserved turn must be entered exactly once.
  long long reserve(int count);

  // Waits until `turn` is the next one and fewer than limit() runs are
  // going, then counts this run as going and returns true. When `stop` is
  // stopped before it enters, gives the turn up instead (see forgo) and
  // returns false.
  bool enter(long long turn, std::stop_token stop = {});

  // Gives up a reserved turn that will not be entered: the turns behind it
  // move up as if it had been taken and left at once.
  void forgo(long long turn);

  // The place in line of a reserved turn not yet entered: 1 when it is the
  // next to go, 0 once it has gone.
  long long place(long long turn) const;

  // Ends a run that entered.
  void leave();

  // Counts a run as going at once, past the queue and the limit: for a run
  // that gave its turn back while it waited (leave) and ends without a new
  // one, so that its caller's leave() stays paired.
  void count_in();

  // A single turn at the back of the queue, entered at once and left when
  // the object goes away.
  class Pass {
   public:
    explicit Pass(ToolGate& gate) : gate_(gate) { gate_.enter(gate_.reserve(1)); }
    ~Pass() { gate_.leave(); }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    ToolGate& gate_;
  };

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  int limit_;
  int running_ = 0;
  long long next_reserved_ = 0;
  long long next_to_enter_ = 0;
  std::set<long long> forgone_;  // given-up turns at or after next_to_enter_

  void advance_locked();  // past next_to_enter_ and any given-up turns after it
};

// The gate of this process, with the limit read from the settings at start.
ToolGate& tool_gate();

// "max_tool_runs" of settings.json as a whole number 1 .. TOOL_RUNS_MAX;
// TOOL_RUNS_DEFAULT when it is absent or no whole number.
int configured_tool_runs();

}  // namespace mirune
