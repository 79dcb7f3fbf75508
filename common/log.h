// One line on standard error for a failure that has no one to answer: a
// background thread's, which the service survives and the user may ask
// about later. Thread-safe (one write per line).
#pragma once

#include <string_view>

namespace mirune {

// "<what>に失敗しました：<why>" with line breaks made blanks; never throws.
void log_failure(std::string_view what, std::string_view why) noexcept;

}  // namespace mirune
