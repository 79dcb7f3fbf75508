// A limit on the decoded pixels held in memory at once across all requests
// that decode pictures: a decode takes its picture's pixels from the budget
// before it starts and gives them back when it ends. Decodes wait in line,
// first come, first served, so a large picture is not passed over for ever
// by small ones. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace mirune {

class PixelBudget {
 public:
  explicit PixelBudget(long long pixels) : budget_(pixels) {}

  // Pixels taken from a budget, given back when the share goes away.
  class Share {
   public:
    Share(Share&& other) noexcept : budget_(other.budget_), pixels_(other.pixels_) { other.budget_ = nullptr; }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    Share& operator=(Share&&) = delete;
    ~Share();

   private:
    friend class PixelBudget;
    Share(PixelBudget* budget, long long pixels) : budget_(budget), pixels_(pixels) {}
    PixelBudget* budget_;
    long long pixels_;
  };

  // Waits for its turn and until `pixels` fit beside what is taken, then
  // takes them. When nothing is taken they are given whatever their number,
  // so a picture larger than the whole budget goes alone instead of never.
  Share take(long long pixels);

  // What is taken now, and how many wait in line: for tests.
  long long taken() const;
  int waiting() const;

 private:
  void give_back(long long pixels);

  const long long budget_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  long long taken_ = 0;
  uint64_t next_ticket_ = 0;  // the turn that the next caller of take gets
  uint64_t serving_ = 0;      // the turn that may take next
};

// The decoded pixels the service holds at once, across every request and
// job: one picture of the largest kind (decode.h's MAX_PICTURE_PIXELS)
// beside a few of a drawing tool's, some hundreds of megabytes at most.
inline constexpr long long DECODING_PIXELS = 64'000'000;

// The one budget of DECODING_PIXELS that every decode of a picture from a
// result folder takes from: small pictures and lineup sheets alike. A taker
// holds its share only while it decodes and uses that one picture, never
// while it waits for anything else, so that takers cannot hold each other up.
PixelBudget& decoding_budget();

// What decoding `bytes` takes from a budget: the pixels their header
// declares, or 0 for bytes that decode_picture refuses from their header (no
// header it can read, or more than MAX_PICTURE_PIXELS), since those decode
// nothing.
long long decoding_pixels(std::string_view bytes);

}  // namespace mirune
