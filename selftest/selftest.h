// The installation check: runs without a window, a port probe or a browser,
// draws no image, prints one line per check and "SELFTEST: PASS" or
// "SELFTEST: FAIL". Runs on the main thread; not meant for concurrent use.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.h"

namespace mirune::selftest {

// 0 when every required check passed, 1 otherwise (also when the report file
// named by MIRUNE_SELFTEST_OUT cannot be written).
int run();

// The report's lines in the order written; run() starts it afresh.
std::vector<std::string>& LINES();

// Appends `line` to LINES and prints it at once.
void say(const std::string& line);

// Runs `fn`, which returns the detail of a pass and throws on failure, and
// says its OK or NG line. True when it passed.
bool check(const std::string& name, const std::function<std::string()>& fn);

// The failure kinds that a check raises itself; NG lines show the kind's name.
struct MissingFile : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct BadValue : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A run-time failure is a plain std::runtime_error.

// The selection the prompt check builds for a gender: the first item of
// every part marked required, then the gender and the name "テスト".
Json test_selection(const std::string& gender);

// The name shown for the failure kind of the exception in flight.
std::string failure_kind(const std::exception_ptr& failure);

}  // namespace mirune::selftest
