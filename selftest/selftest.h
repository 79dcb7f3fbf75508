// The installation check: runs without a window, a port probe or a browser,
// prints one line per check and "SELFTEST: PASS" or "SELFTEST: FAIL".
#pragma once

namespace mirune::selftest {

// 0 when every required check passed, 1 otherwise.
int run();

}  // namespace mirune::selftest
