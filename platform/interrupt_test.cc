#include "platform/interrupt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/env.h"

namespace mirune {
namespace {

// The interrupt raised inside the process; Windows' console events cannot be
// raised that way (std::raise reaches the C runtime's handlers only).
TEST(Interrupt, RunsTheCallbackOnceOnItsOwnThreadAndTheProcessGoesOn) {
  if (IS_WIN) GTEST_SKIP() << "console control events are not signals";
  std::atomic<int> calls{0};
  std::atomic<bool> other_thread{false};
  const std::thread::id test_thread = std::this_thread::get_id();
  on_interrupt([&] {
    other_thread = std::this_thread::get_id() != test_thread;
    ++calls;
  });
  for (int i = 0; i < 3; ++i) std::raise(SIGINT);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (calls == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a second call would come now
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(other_thread);
}

}  // namespace
}  // namespace mirune
