/*
 * Implements Random: the constructor expands one seed into four state words with splitmix64, next
 * steps the state and scrambles one word into the output, and index and uniform turn that output
 * into a bounded integer or a real number. Every draw goes through next, so the order of calls
 * fixes the stream.
 */
#include "recipe/random.h"

namespace mirune {
namespace {

uint64_t splitmix64(uint64_t& x) {
  uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

Random::Random(long long seed) {
  // A negative seed wraps to a large unsigned value, so -42 and 42 start different streams.
  uint64_t x = static_cast<uint64_t>(seed);
  for (uint64_t& word : state_) word = splitmix64(x);
}

uint64_t Random::next() {
  const uint64_t result = rotl(state_[1] * 5, 7) * 9;
  const uint64_t t = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = rotl(state_[3], 45);
  return result;
}

uint64_t Random::index(uint64_t k) {
  if (k == 0) throw std::out_of_range("random index of an empty range");
  // Values below `threshold` would make the low residues more likely.
  const uint64_t threshold = (0 - k) % k;
  // The threshold (0 - k) % k is 2^64 mod k; for k = 10 it is 6, leaving 2^64 - 6 accepted values,
  // a multiple of 10, and for k = 1 it is 0, so the first draw is taken.
  for (;;) {
    const uint64_t r = next();
    if (r >= threshold) return r % k;
  }
}

double Random::uniform(double a, double b) {
  // The top 53 bits times 2^-53 give a value from 0 up to but not including 1, each step exact in
  // a double.
  const double unit = static_cast<double>(next() >> 11) * 0x1.0p-53;
  const double span = b - a;
  const double offset = span * unit;  // kept apart from the sum: no fused multiply-add
  return a + offset;
}

}  // namespace mirune
