// The seeded generator of the cast planner: xoshiro256** seeded through
// splitmix64, with index / uniform / choice / sample written in exact
// arithmetic of our own, so one seed gives the same draws on every platform
// and standard library. Not thread-safe: one generator per plan.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace mirune {

class Random {
 public:
  explicit Random(long long seed);

  // 64 random bits.
  uint64_t next();

  // A whole number from 0 to k - 1, each equally likely (k > 0): rejection
  // sampling, no modulo bias.
  uint64_t index(uint64_t k);

  // A real number from a to b, from 53 random bits.
  double uniform(double a, double b);

  template <typename T>
  const T& choice(const std::vector<T>& items) {
    if (items.empty()) throw std::out_of_range("choice from an empty list");
    return items[index(items.size())];
  }

  // k distinct elements in random order (each ordered choice equally likely);
  // sample(items, items.size()) is a shuffled copy.
  template <typename T>
  std::vector<T> sample(std::vector<T> items, size_t k) {
    if (k > items.size()) throw std::out_of_range("sample larger than the list");
    for (size_t i = 0; i < k; ++i) std::swap(items[i], items[i + index(items.size() - i)]);
    items.resize(k);
    return items;
  }

 private:
  uint64_t state_[4];
};

}  // namespace mirune
