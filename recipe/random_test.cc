/*
 * Checks that the generator repeats per seed, that index stays in range and spreads evenly, that
 * uniform keeps to its bounds, and that sample and choice handle permutations, distinctness and
 * empty or oversized requests.
 */
#include "recipe/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

namespace mirune {
namespace {

TEST(RandomTest, SameSeedSameStreamOtherSeedOtherStream) {
  Random a(42), b(42), c(43), d(-42);
  std::vector<uint64_t> from_a, from_b, from_c, from_d;
  for (int i = 0; i < 8; ++i) {
    from_a.push_back(a.next());
    from_b.push_back(b.next());
    from_c.push_back(c.next());
    from_d.push_back(d.next());
  }
  EXPECT_EQ(from_a, from_b);
  EXPECT_NE(from_a, from_c);
  EXPECT_NE(from_a, from_d);
  Random zero(0);
  // Two successive draws from seed 0 must differ, so the seed expansion leaves a working state.
  EXPECT_NE(zero.next(), zero.next());  // seed 0 is no stuck state
}

// Each index turns up about equally often: a modulo bias or an off-by-one in
// the rejection bound shows as a skewed or missing bucket.
TEST(RandomTest, IndexIsEvenAndInRange) {
  Random rng(7);
  for (uint64_t k : {1ULL, 2ULL, 3ULL, 7ULL, 10ULL}) {
    std::vector<int> counts(k, 0);
    const int draws = 200000;
    for (int i = 0; i < draws; ++i) {
      const uint64_t v = rng.index(k);
      ASSERT_LT(v, k);
      ++counts[v];
    }
    const double p = 1.0 / static_cast<double>(k);
    // Five binomial standard deviations: for k = 2, 5 * sqrt(200000 * 0.5 * 0.5) is about 1118
    // around the expected 100000.
    const double five_sigma = 5 * std::sqrt(draws * p * (1 - p));
    for (int count : counts) EXPECT_NEAR(count, draws * p, five_sigma + 1) << k;
  }
  Random huge(1);
  // Here 2^64 mod k is 2^63 - 1, so index rejects every draw below it and keeps looping until one
  // is accepted.
  const uint64_t k = (1ULL << 63) + 1;  // nearly half of all values are rejected
  for (int i = 0; i < 100; ++i) EXPECT_LT(huge.index(k), k);
  EXPECT_THROW(huge.index(0), std::out_of_range);
}

TEST(RandomTest, UniformStaysWithinItsBounds) {
  Random rng(3);
  double low = 1, high = -1, sum = 0;
  for (int i = 0; i < 20000; ++i) {
    const double u = rng.uniform(-0.2, 0.2);
    low = std::min(low, u);
    high = std::max(high, u);
    sum += u;
  }
  EXPECT_GE(low, -0.2);
  // The upper bound is never reached in these draws, while the extremes still come within 0.01 of
  // both ends.
  EXPECT_LT(high, 0.2);
  EXPECT_LT(low, -0.19);
  EXPECT_GT(high, 0.19);
  EXPECT_NEAR(sum / 20000, 0.0, 0.01);
}

TEST(RandomTest, SampleDrawsDistinctElementsInEveryOrder) {
  Random rng(11);
  const std::vector<int> items = {0, 1, 2, 3};
  std::set<std::vector<int>> orders;
  for (int i = 0; i < 2000; ++i) {
    std::vector<int> shuffled = rng.sample(items, items.size());
    orders.insert(shuffled);
    std::sort(shuffled.begin(), shuffled.end());
    ASSERT_EQ(shuffled, items);
    const std::vector<int> two = rng.sample(items, 2);
    ASSERT_EQ(two.size(), 2u);
    ASSERT_NE(two[0], two[1]);
  }
  // Between them 2000 shuffles of four items must hit all 24 orders, which a skewed swap index
  // would tend to miss.
  EXPECT_EQ(orders.size(), 24u);  // all 4! orders occur
  EXPECT_THROW(rng.sample(items, 5), std::out_of_range);
  // Sampling zero items from an empty list is allowed, unlike choice from an empty list.
  EXPECT_TRUE(rng.sample(std::vector<int>{}, 0).empty());
  EXPECT_THROW(rng.choice(std::vector<int>{}), std::out_of_range);
}

}  // namespace
}  // namespace mirune
