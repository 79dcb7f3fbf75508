// The local clock: a moment as the user's wall clock shows it, by the
// system's time zone. Thread-safe, unlike std::localtime.
#pragma once

#include <ctime>

namespace mirune {

// The broken-down local time of `t`.
std::tm local_time(std::time_t t);

// Makes later local_time calls follow the TZ variable as it is now; the C
// library reads it once otherwise (tests change it with set_env).
void reread_time_zone();

}  // namespace mirune
