/*
 * Uses localtime_r, which fills the caller's own struct instead of shared storage.
 */
#include "platform/local_time.h"

namespace mirune {

std::tm local_time(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

void reread_time_zone() { tzset(); }

}  // namespace mirune
