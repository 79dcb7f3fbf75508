// The two outside events that would otherwise end the process at once: the
// terminal's interrupt (Ctrl+C; Ctrl+Break too on Windows), turned into one
// ordinary call, and a write to a pipe or socket whose reader has gone.
#pragma once

#include <functional>

namespace mirune {

// Runs `callback` once, on a thread of its own (never inside a signal
// handler, so it may take locks), at the first interrupt; later interrupts
// are swallowed. Call once per process. When this cannot be set up the
// interrupt keeps its usual effect of ending the process.
void on_interrupt(std::function<void()> callback);

// Makes such a write fail with an error instead of ending the process
// (SIGPIPE on POSIX; Windows has nothing to change).
void ignore_broken_pipes();

}  // namespace mirune
