#include "results/pixel_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mirune {
namespace {

// Waits (a few seconds at most) until `done` holds.
template <typename Done>
bool soon(Done done) {
  for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

// Takers that each hold their share until released, noting the order in
// which they got in.
class Takers {
 public:
  explicit Takers(PixelBudget& budget) : budget_(budget) {}
  ~Takers() {
    release_.set_value();
    for (std::thread& t : threads_) t.join();
  }
  void start(std::string name, long long pixels) {
    threads_.emplace_back([this, name, pixels, released = released_] {
      PixelBudget::Share share = budget_.take(pixels);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        order_.push_back(name);
      }
      released.wait();
    });
  }
  std::vector<std::string> order() {
    std::lock_guard<std::mutex> lock(mutex_);
    return order_;
  }

 private:
  PixelBudget& budget_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::mutex mutex_;
  std::vector<std::string> order_;
  std::vector<std::thread> threads_;
};

TEST(PixelBudget, TakersWaitInLineUntilTheirPixelsFit) {
  PixelBudget budget(100);
  std::optional<PixelBudget::Share> first = budget.take(60);
  {
    Takers takers(budget);
    takers.start("large", 95);
    ASSERT_TRUE(soon([&] { return budget.waiting() == 1; }));
    takers.start("small", 10);  // would fit now, but waits behind the large one
    ASSERT_TRUE(soon([&] { return budget.waiting() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(takers.order().empty());
    EXPECT_EQ(budget.taken(), 60);

    // The large one goes first; beside it the small one no longer fits.
    first.reset();
    ASSERT_TRUE(soon([&] { return takers.order().size() == 1; }));
    EXPECT_EQ(takers.order(), std::vector<std::string>{"large"});
    EXPECT_EQ(budget.taken(), 95);
    EXPECT_EQ(budget.waiting(), 1);
  }
  EXPECT_EQ(budget.taken(), 0);
  EXPECT_EQ(budget.waiting(), 0);
}

TEST(PixelBudget, MoreThanTheWholeBudgetGoesAlone) {
  PixelBudget budget(100);
  std::optional<PixelBudget::Share> huge = budget.take(500);
  EXPECT_EQ(budget.taken(), 500);
  Takers takers(budget);
  takers.start("one", 1);
  ASSERT_TRUE(soon([&] { return budget.waiting() == 1; }));
  huge.reset();
  EXPECT_TRUE(soon([&] { return takers.order().size() == 1; }));
}

}  // namespace
}  // namespace mirune
