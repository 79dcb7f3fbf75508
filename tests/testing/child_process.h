// Test support for end-to-end tests: one of our executables run as a child
// with a chosen environment, its output in files, signalled and awaited by the
// test; and a scratch resource tree that links the real data files, so that a
// development-run executable writes its settings and results there and not
// into the source tree (MIRUNE_SOURCE_ROOT). POSIX only (child_process_posix.cc).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mirune::testing {

// Links character_catalog.yaml, fonts/, app/styles.yaml, app/static/ and
// app/refs/ of the source tree into `root`; app/ itself is a real folder.
void link_resource_tree(const std::filesystem::path& root);

class ChildProcess {
 public:
  // Starts `argv` with the current environment changed by `env` (a value of
  // nullopt removes the variable). Output goes to files in `work_dir`.
  ChildProcess(const std::vector<std::string>& argv,
               const std::map<std::string, std::optional<std::string>>& env,
               const std::filesystem::path& work_dir);
  ~ChildProcess();  // kills the child if it still runs

  pid_t pid() const { return pid_; }
  std::string out() const;
  std::string err() const;

  // Waits until standard output contains `text`; false after `timeout` or
  // when the child ended first.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout);

  // The exit status, or nullopt when the child did not end within `timeout`
  // (it is then left running). -1 when it ended by a signal.
  std::optional<int> wait(std::chrono::milliseconds timeout);

  void signal(int sig);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int last_status_ = -1;  // valid once reaped_
  std::filesystem::path out_, err_;
};

// A loopback port nobody listens on now, whose next `count - 1` ports are free too.
int free_port_range(int count);

}  // namespace mirune::testing
