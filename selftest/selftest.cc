#include "selftest/selftest.h"
namespace mirune::selftest {
int run() { return 1; }
}  // namespace mirune::selftest
