/*
 * Hands out pixel shares in ticket order under one mutex and condition variable: take waits until
 * its ticket is served and its pixels fit, and a Share's destructor returns them through
 * give_back, which wakes every waiter to check again.
 */
#include "results/pixel_budget.h"

#include <optional>

#include "imaging/decode.h"
#include "imaging/picture_size.h"

namespace mirune {

PixelBudget::Share::~Share() {
  if (budget_ != nullptr) budget_->give_back(pixels_);
}

PixelBudget::Share PixelBudget::take(long long pixels) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t turn = next_ticket_++;
  // With a budget of 100 and 60 taken, a 95-pixel taker at the head waits, and a 10-pixel taker
  // behind it waits too, since only the ticket being served may pass.
  changed_.wait(lock, [&] { return turn == serving_ && (taken_ == 0 || taken_ + pixels <= budget_); });
  ++serving_;
  taken_ += pixels;
  changed_.notify_all();  // the next in line may fit as well
  return Share(this, pixels);
}

void PixelBudget::give_back(long long pixels) {
  std::lock_guard<std::mutex> lock(mutex_);
  taken_ -= pixels;
  changed_.notify_all();
}

long long PixelBudget::taken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return taken_;
}

int PixelBudget::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(next_ticket_ - serving_);
}

PixelBudget& decoding_budget() {
  static auto* budget = new PixelBudget(DECODING_PIXELS);  // job threads may outlive exit handlers
  return *budget;
}

long long decoding_pixels(std::string_view bytes) {
  const std::optional<PictureSize> size = picture_size(bytes);
  return size && size->pixels() <= MAX_PICTURE_PIXELS ? size->pixels() : 0;
}

}  // namespace mirune
