#include "service/tool_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace mirune {
namespace {

using namespace std::chrono_literals;

// Three "jobs" of three turns each, reserved in job order but entered by
// threads started in the opposite order; the order in which runs began and
// the most that went at once.
std::pair<std::vector<int>, int> run_three_jobs(int limit) {
  ToolGate gate(limit);
  std::mutex mu;
  std::vector<int> order;
  int going = 0, most = 0;
  std::vector<long long> firsts;
  for (int job = 0; job < 3; ++job) firsts.push_back(gate.reserve(3));
  std::vector<std::thread> threads;
  for (int job = 2; job >= 0; --job) {
    for (int i = 2; i >= 0; --i) {
      threads.emplace_back([&, job, i] {
        gate.enter(firsts[job] + i);
        {
          std::lock_guard<std::mutex> lock(mu);
          order.push_back(job * 3 + i);
          most = std::max(most, ++going);
        }
        std::this_thread::sleep_for(5ms);
        {
          std::lock_guard<std::mutex> lock(mu);
          --going;
        }
        gate.leave();
      });
    }
  }
  for (auto& t : threads) t.join();
  return {order, most};
}

TEST(ToolGate, NeverMoreThanTheLimitAndTurnsInTheOrderReserved) {
  const auto [order, most_of_one] = run_three_jobs(1);
  EXPECT_EQ(most_of_one, 1);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(run_three_jobs(2).second, 2);
}

TEST(ToolGate, ALargerLimitLetsWaitingTurnsGo) {
  ToolGate gate(1);
  gate.enter(gate.reserve(1));
  std::atomic<bool> second_in{false};
  std::thread second([&] {
    ToolGate::Pass pass(gate);
    second_in = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(second_in);
  gate.set_limit(2);
  second.join();
  EXPECT_TRUE(second_in);
  gate.leave();
}

// A stopped job's waiting turns must not hold up the jobs behind it: the
// turns it gives up count as gone, in whatever order they are given up.
TEST(ToolGate, GivenUpTurnsLetTheTurnsBehindGo) {
  ToolGate gate(1);
  const long long running = gate.reserve(1);
  const long long stopped_job = gate.reserve(3);
  const long long behind = gate.reserve(1);
  ASSERT_TRUE(gate.enter(running));
  EXPECT_EQ(gate.place(stopped_job), 1);
  EXPECT_EQ(gate.place(behind), 4);

  std::stop_source stop;
  std::atomic<bool> waiter_entered{true};
  std::thread waiter([&] { waiter_entered = gate.enter(stopped_job, stop.get_token()); });
  std::this_thread::sleep_for(30ms);
  stop.request_stop();  // the waiting turn gives itself up
  waiter.join();
  EXPECT_FALSE(waiter_entered);
  gate.forgo(stopped_job + 2);  // out of order: remembered until its time
  gate.forgo(stopped_job + 1);
  EXPECT_EQ(gate.place(behind), 1);

  std::atomic<bool> behind_in{false};
  std::thread last([&] {
    behind_in = gate.enter(behind);
    gate.leave();
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(behind_in) << "the limit still holds while the first run goes";
  gate.leave();
  last.join();
  EXPECT_TRUE(behind_in);
  EXPECT_EQ(gate.place(behind), 0);
}

TEST(ToolGate, AStopBeforeTheTurnComesNeverEnters) {
  ToolGate gate(4);
  std::stop_source stop;
  stop.request_stop();
  const long long turn = gate.reserve(1);
  EXPECT_FALSE(gate.enter(turn, stop.get_token())) << "its turn was free, but the job was stopped";
  EXPECT_EQ(gate.place(turn), 0);  // given up, so the next reserved turn is first
  const long long next = gate.reserve(1);
  EXPECT_EQ(gate.place(next), 1);
  EXPECT_TRUE(gate.enter(next));
  gate.leave();
}

}  // namespace
}  // namespace mirune
