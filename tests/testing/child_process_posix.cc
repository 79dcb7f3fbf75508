/*
 * Runs test children with posix_spawn and watches them by polling. The constructor builds the
 * child's environment and sends its standard streams to two files. wait_for_output, wait, signal
 * and the destructor share reaped_ and last_status_, so the child is reaped only once. Output is
 * read back from the files rather than a pipe, so the child never blocks on a full buffer.
 * ForeignListener holds loopback ports and drains their connections on its own thread, and
 * hold_consecutive_ports builds runs of them; started_port and process_memory_mb parse text that
 * the child prints or that /proc holds.
 */
#include "tests/testing/child_process.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/testing/testing.h"

// The current process's environment, which the constructor uses as the base for the child's.
extern char** environ;

namespace mirune::testing {
namespace fs = std::filesystem;
// A link is made only for names that exist in the source tree. app/ is created as a real folder
// first so that app/styles.yaml and the rest can be linked inside it. create_symlink throws if
// `root` already holds one of the names.
void link_resource_tree(const fs::path& root) {
  const fs::path src = source_dir();
  fs::create_directories(root / "app");
  for (const char* name : {"character_catalog.yaml", "fonts", "app/styles.yaml", "app/static", "app/refs"}) {
    if (fs::exists(src / name)) fs::create_symlink(src / name, root / name);
  }
}

// The output files are named from the test's pid and a rand() value; the .err file differs from
// the .out file only in its extension.
ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::optional<std::string>>& env,
                           const fs::path& work_dir)
    : out_(work_dir / ("child-" + std::to_string(::getpid()) + "-" + std::to_string(rand()) + ".out")),
      err_(fs::path(out_).replace_extension(".err")) {
  // The environment is rebuilt as a map. Entries without '=' are dropped, and because a map keeps
  // one value per name, a later duplicate replaces an earlier one; the child gets the names in
  // sorted order.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Overrides win: a value sets or replaces the variable, and nullopt erases it, which does
  // nothing for a name that is absent.
  for (const auto& [k, v] : env) {
    if (v) vars[k] = *v;
    else vars.erase(k);
  }
  std::vector<std::string> env_text;
  for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
  // posix_spawn takes mutable char* arrays ending in nullptr. These point into env_text and
  // argv_copy, which must outlive the call.
  std::vector<char*> envp, args;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null, so a child that reads it sees end of file at once instead of
  // waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // posix_spawn does not search PATH, so argv[0] must be the executable's own path.
  const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // On failure no child exists and the object is never constructed, so the destructor does not run
  // for it.
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

// A child that is still unreaped is killed and then waited for, so no zombie is left. A child that
// wait or wait_for_output already reaped is not signalled, since its pid may belong to another
// process by then.
ChildProcess::~ChildProcess() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string ChildProcess::out() const { return slurp(out_); }
std::string ChildProcess::err() const { return slurp(err_); }

// Polls every 20 ms, reading the whole output file each time and reaping the child once it has
// ended. After reaping, the file is searched once more, since the child may have written the text
// just before it exited.
bool ChildProcess::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (out().find(text) != std::string::npos) return true;
    if (reaped_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      // Anything but a normal exit, such as death by a signal, is stored as -1.
      last_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return out().find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Returns the stored status at once if the child was already reaped, including by wait_for_output.
// The timeout is checked only after each poll, so a zero timeout still reaps a child that has
// already ended.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = reaped_ ? -1 : ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || reaped_) {
      reaped_ = true;
      if (r == pid_) last_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return last_status_;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Does nothing after reaping, for the same reason as the destructor.
void ChildProcess::signal(int sig) {
  if (!reaped_) ::kill(pid_, sig);
}

std::optional<int> started_port(const std::string& output) {
  static const std::string kStart = "ミルネを起動しました：http://127.0.0.1:";
  const size_t at = output.find(kStart);
  if (at == std::string::npos) return std::nullopt;
  size_t end = at + kStart.size();
  int port = 0;
  for (; end < output.size() && output[end] >= '0' && output[end] <= '9' && port <= 65535; ++end)
    port = port * 10 + (output[end] - '0');
  if (end == at + kStart.size() || port > 65535 || output.compare(end, 3, "（") != 0) return std::nullopt;
  return port;
}

std::unique_ptr<ForeignListener> ForeignListener::hold(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (port < 0 || port > 65535 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<ForeignListener>(new ForeignListener(fd, ntohs(addr.sin_port)));
}

// The thread accepts and closes each connection. It retries after EINTR and ECONNABORTED and ends
// on any other error, such as the one the destructor's shutdown causes.
ForeignListener::ForeignListener(int fd, int port) : fd_(fd), port_(port) {
  thread_ = std::thread([fd] {
    for (;;) {
      const int c = ::accept(fd, nullptr, nullptr);
      if (c >= 0) ::close(c);
      else if (errno != EINTR && errno != ECONNABORTED) return;
    }
  });
}

ForeignListener::~ForeignListener() {
  ::shutdown(fd_, SHUT_RDWR);  // wakes the blocked accept()
  // The thread is joined before the descriptor is closed, so it never calls accept on a closed
  // descriptor that may already be reused.
  thread_.join();
  ::close(fd_);
}

// Each attempt takes a port the system chooses, then tries the following ones in order. For
// example, count 3 with a first port of 40000 also needs 40001 and 40002. A taken port ends the
// run, and the listeners already held are released when `held` goes out of scope. If even port 0
// cannot be held, the loop stops and the function throws, as it does after 1000 attempts.
std::vector<std::unique_ptr<ForeignListener>> hold_consecutive_ports(int count) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::vector<std::unique_ptr<ForeignListener>> held;
    held.push_back(ForeignListener::hold(0));
    if (!held.back()) break;
    const int first = held.back()->port();
    while (static_cast<int>(held.size()) < count) {
      auto next = ForeignListener::hold(first + static_cast<int>(held.size()));
      if (!next) break;
      held.push_back(std::move(next));
    }
    if (static_cast<int>(held.size()) == count) return held;
  }
  throw std::runtime_error("cannot hold " + std::to_string(count) + " consecutive loopback ports");
}

// Finds the line that starts with `key:`. The value in /proc is in kB; stol skips the leading
// spaces and stops at " kB", and the division by 1024 rounds down. For example, "VmRSS:   204800
// kB" gives 200. A file that cannot be read, or a key that is not found, gives -1.
long process_memory_mb(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1)) / 1024;
  }
  return -1;
}

}  // namespace mirune::testing
