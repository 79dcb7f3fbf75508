// The one way the program runs outside tools: an argument vector (never a
// shell), text on standard input, standard output and error captured apart
// and decoded as UTF-8 with U+FFFD, a time-out that kills the child, an
// environment, a working folder and platform creation flags. Thread-safe:
// any number of threads may run children at once.
#pragma once

#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/env.h"

namespace mirune {

struct ProcessOptions {
  std::vector<std::string> argv;   // argv[0] is the program (a path or a name on PATH)
  std::optional<std::string> input;  // text for standard input; nothing: the null device
  std::optional<Environment> env;    // nothing: inherit the process's environment
  std::string cwd;                   // empty: inherit the working folder
  double timeout_seconds = 0;        // 0: no time-out
  unsigned creation_flags = 0;       // hidden_window() on Windows
};

struct ProcessResult {
  int exit_code = 0;   // -1 when ended by a signal
  std::string out;     // valid UTF-8
  std::string err;     // valid UTF-8
};

// Fails with the system's message when the program cannot be started, and
// with "Command '<argv>' timed out after N seconds" when the time-out passed
// (the child is killed first).
ProcessResult run_process(const ProcessOptions& options);

// Whether `program` (a path) can be given an argument holding a line break:
// not a Windows batch file (.cmd, .bat), since cmd.exe, which runs it, ends
// a command at a line break (run_process refuses such an argument there).
bool takes_line_breaks(const std::string& program);

// Whether `argv` can be handed to a program as it is: no argument holds a
// NUL (the system would end it there); on POSIX no argument longer than
// one argument may be (Linux: 128 KiB) and all of them within half the
// system's room for arguments and environment; on Windows the command line
// as quoted (for cmd.exe when argv[0] is a batch file) within its 32767
// characters. A tool that cannot be given its request so would fail to
// start, which says nothing of the real reason.
bool command_fits(const std::vector<std::string>& argv);

// "Command '['prog', 'arg']' timed out after N seconds": the message of a
// time-out, shared by both halves (N as given: 600, 0.5).
std::string timeout_message(const std::vector<std::string>& argv, double seconds);

// Thrown by run_process when the calling thread's stop token was stopped:
// the child has been killed with everything it started (its process group,
// its job object). Its message is the user's word for it.
struct ProcessStopped : std::runtime_error {
  ProcessStopped() : std::runtime_error("中止しました") {}
};

// While a StopScope lives, run_process on this thread watches `token`: a
// stop ends the running child at once (and a start after the stop does not
// happen), with ProcessStopped. The engines' contract carries no token, so
// the job hands its token to the threads that draw for it this way.
class StopScope {
 public:
  explicit StopScope(std::stop_token token);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  std::stop_token token_;
  const std::stop_token* previous_;  // the enclosing scope's, restored at the end
};

// The token of this thread's innermost StopScope; one that never stops
// outside any.
std::stop_token current_stop_token();

// Starts a program and never waits for it (no zombie is left behind on
// POSIX); output goes nowhere. Fails when it cannot be started.
void spawn_detached(const std::vector<std::string>& argv, unsigned creation_flags = 0);

// Starts a program that hands work to another and ends (an opener passing a
// folder to the file manager) and waits up to `seconds` for it: its exit
// status when it ended in that time (-1 for a signal), nothing while it
// still runs, as spawn_detached leaves it then. Fails when it cannot be
// started.
std::optional<int> spawn_detached_awhile(const std::vector<std::string>& argv, double seconds,
                                         unsigned creation_flags = 0);

// The absolute path of the running executable.
std::string self_executable();

// This process's id, as the system numbers processes.
long long current_process_id();

// Whether a process of this id runs now, also one of another user that this
// process may not look into; false for an id that cannot be one.
bool process_running(long long pid);

}  // namespace mirune
