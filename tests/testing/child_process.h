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
#include <memory>
#include <optional>
#include <string>
#include <thread>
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

// The port of the start line that mirune and mirune-server print once they
// serve ("ミルネを起動しました：http://127.0.0.1:<port>（…）"), or nullopt when
// `output` holds no such line yet. Tests start the programs on port 0 and
// learn the port from here: a port that was free a moment ago may be taken
// by the time a program binds it.
std::optional<int> started_port(const std::string& output);

// A memory line of /proc/<pid>/status in MB ("VmHWM": the most the process
// has held since it started or its peak was reset; "VmRSS": what it holds
// now); -1 when the process is gone. Linux only.
long process_memory_mb(pid_t pid, const std::string& key);

// Another program's listener on a loopback port, held until the object goes
// away: each connection is accepted and closed without a word.
class ForeignListener {
 public:
  // Holds `port` (0: one the system chooses); nothing when it is taken.
  static std::unique_ptr<ForeignListener> hold(int port);
  ~ForeignListener();
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  int port() const { return port_; }

 private:
  ForeignListener(int fd, int port);
  int fd_;
  int port_;
  std::thread thread_;
};

// `count` consecutive loopback ports, all held: runs are tried from ports the
// system chooses until one is wholly free. Throws when none is found.
std::vector<std::unique_ptr<ForeignListener>> hold_consecutive_ports(int count);

}  // namespace mirune::testing
