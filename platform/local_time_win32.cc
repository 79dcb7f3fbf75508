/*
 * Uses localtime_s; unlike localtime_r, it takes the destination first.
 */
#include "platform/local_time.h"

namespace mirune {

std::tm local_time(std::time_t t) {
  std::tm local{};
  localtime_s(&local, &t);
  return local;
}

void reread_time_zone() { _tzset(); }

}  // namespace mirune
