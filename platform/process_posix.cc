// The POSIX half of the child-process layer: fork and execve of an argument
// vector, pipes read with poll() so that neither stream can fill up and stall
// the child, and a time-out that kills the child's whole process group.
//
// Children end with this process, however it ends (kill -9 included): a
// watchdog process, forked once, learns each child's process group through a
// pipe and kills the groups still running when the pipe's write end closes,
// which the system does when this process dies. On Linux each child also
// asks for SIGKILL when the thread that started it ends (PR_SET_PDEATHSIG),
// which covers a death before the watchdog has heard of the child.
//
// Between fork and exec the child calls only async-signal-safe functions:
// every allocation (argument and environment arrays, the resolved program
// path) happens in the parent beforehand, because other threads may hold the
// allocator's lock at the moment of the fork.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "common/quoted.h"
#include "common/text.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
extern char** environ;
#endif

namespace mirune {
namespace {

using Clock = std::chrono::steady_clock;

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

// Where pipe2 is missing, making a pipe and marking it close-on-exec are two
// steps, and a fork by another thread between them would leak the pipe: the
// two steps and every fork of this layer then hold this lock.
std::unique_lock<std::mutex> lock_fds_for_fork() {
#if defined(__linux__)
  return {};
#else
  static std::mutex mutex;
  return std::unique_lock<std::mutex>(mutex);
#endif
}

// Both ends close on exec, so a pipe of one child never leaks into another
// child started at the same time by another thread (which would hold its
// write end open and keep the first caller waiting for an end of file).
void make_pipe(Pipe& p) {
  int fds[2];
#if defined(__linux__)
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
#else
  if (::pipe(fds) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writing to a child that has closed its standard input must fail with EPIPE,
// not end this process. Children get the default disposition back.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program to execute: a name with a slash is taken as it is; a bare name
// is looked up in the PATH that the child will get, as the shell would.
std::string resolve_program(const std::string& name, const std::optional<Environment>& env) {
  if (name.find('/') != std::string::npos) return name;
  std::string path_list;
  if (env) {
    auto it = env->find("PATH");
    if (it != env->end()) path_list = it->second;
  } else if (const char* p = std::getenv("PATH")) {
    path_list = p;
  }
  size_t start = 0;
  for (;;) {
    const size_t colon = path_list.find(':', start);
    std::string dir = path_list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

[[noreturn]] void throw_start_failure(const std::string& program, int error) {
  throw std::runtime_error("起動できません: " + quoted_literal(program) + "（" + std::strerror(error) + "）");
}

// Closes every descriptor from `low` up, except `keep`: a child must not hold
// the server's sockets or another child's pipes open.
void close_other_fds(int low, int keep) {
#if defined(SYS_close_range)
  if (keep > low && ::syscall(SYS_close_range, low, keep - 1, 0) == 0 &&
      ::syscall(SYS_close_range, keep + 1, ~0U, 0) == 0) {
    return;
  }
#endif
  struct rlimit rl;
  long max_fd = 4096;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) max_fd = static_cast<long>(rl.rlim_cur);
  if (max_fd > 65536) max_fd = 65536;
  for (long fd = low; fd < max_fd; ++fd) {
    if (fd != keep) ::close(static_cast<int>(fd));
  }
}

// ---- the watchdog -------------------------------------------------------

// Announced groups are sent as +pgid, withdrawn ones as -pgid, four bytes
// each (a pipe write that small is never split or interleaved).
constexpr int kWatchedMax = 4096;
pid_t g_watched[kWatchedMax];  // the watchdog's table; only it touches it

// The watchdog's whole life; only async-signal-safe calls, since it was
// forked from a process whose other threads may hold any lock.
[[noreturn]] void watchdog_main(int read_fd) {
  ::setpgid(0, 0);  // out of the terminal's reach: Ctrl+C ends the service, not this
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE}) ::sigaction(sig, &ignore, nullptr);
  if (read_fd <= 2) read_fd = ::fcntl(read_fd, F_DUPFD, 3);  // 0..2 are taken over below
  const int null_fd = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3 && null_fd >= 0; ++fd) ::dup2(null_fd, fd);
  close_other_fds(3, read_fd);
  int count = 0;
  int32_t words[256];
  for (;;) {
    const ssize_t n = ::read(read_fd, words, sizeof words);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the service is gone
    for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof(int32_t)); ++i) {
      const pid_t group = words[i] > 0 ? words[i] : -words[i];
      if (words[i] > 0 && count < kWatchedMax) {
        g_watched[count++] = group;
      } else if (words[i] < 0) {
        for (int k = 0; k < count; ++k) {
          if (g_watched[k] == group) {
            g_watched[k] = g_watched[--count];
            break;
          }
        }
      }
    }
  }
  for (int k = 0; k < count; ++k) ::kill(-g_watched[k], SIGKILL);
  ::_exit(0);
}

// The write end of the watchdog's pipe, -1 when it could not be started.
int watchdog_fd() {
  static const int fd = [] {
    int fds[2];
    auto fork_lock = lock_fds_for_fork();
#if defined(__linux__)
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
#else
    if (::pipe(fds) != 0) return -1;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
    // Started through a middle process that ends at once, so the watchdog is
    // no child of ours: nothing of ours waits for it, and it leaves no zombie.
    const pid_t middle = ::fork();
    if (middle == 0) {
      if (::fork() == 0) watchdog_main(fds[0]);
      ::_exit(0);
    }
    ::close(fds[0]);
    if (middle < 0) {
      ::close(fds[1]);
      return -1;
    }
    int status;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return fds[1];
  }();
  return fd;
}

void tell_watchdog(int32_t word) {
  const int fd = watchdog_fd();
  if (fd < 0) return;
  ssize_t n;
  do {
    n = ::write(fd, &word, sizeof word);
  } while (n < 0 && errno == EINTR);
}

// A child's process group, known to the watchdog while the child runs.
class Watched {
 public:
  explicit Watched(pid_t group) : group_(group) { tell_watchdog(group_); }
  ~Watched() { tell_watchdog(-group_); }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

 private:
  pid_t group_;
};

// What the child does between fork and exec; reports a failure's errno
// through `report` (which closes on a successful exec) and exits. A child
// with `parent` > 0 ends when that parent ends (where the system offers it).
[[noreturn]] void child_after_fork(const char* program, char* const* argv, char* const* envp, const char* cwd,
                                   int in_fd, int out_fd, int err_fd, int report, bool own_group,
                                   pid_t parent = 0) {
  if (own_group) ::setpgid(0, 0);
#if defined(__linux__)
  if (parent > 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent died before the request took hold
  }
#endif
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // Move the three ends above 2 first, so that dup2 onto 0..2 never clobbers
  // an end that is still to be placed.
  int fds[3] = {in_fd, out_fd, err_fd};
  for (int& fd : fds) {
    if (fd >= 0 && fd <= 2) fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  }
  int failed = 0;
  for (int target = 0; target < 3 && !failed; ++target) {
    if (fds[target] < 0) failed = EBADF;
    else if (::dup2(fds[target], target) < 0) failed = errno;
  }
  if (!failed) {
    close_other_fds(3, report);
    if (cwd && ::chdir(cwd) != 0) failed = errno;
  }
  if (!failed) {
    ::execve(program, argv, envp);
    failed = errno;
  }
  ssize_t ignored = ::write(report, &failed, sizeof failed);
  (void)ignored;
  ::_exit(127);
}

// Owns the C arrays that execve needs, built before the fork.
struct ExecArgs {
  std::vector<std::string> env_strings;
  std::vector<char*> argv;
  std::vector<char*> envp;
  char* const* env_array = nullptr;

  ExecArgs(const std::vector<std::string>& args, const std::optional<Environment>& env) {
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (env) {
      for (const auto& [name, value] : *env) env_strings.push_back(name + "=" + value);
      for (auto& s : env_strings) envp.push_back(s.data());
      envp.push_back(nullptr);
      env_array = envp.data();
    } else {
      env_array = environ;
    }
  }
};

// Reads the errno that a child sent before its exec failed; 0 after a
// successful exec (the pipe closed on exec without a word).
int read_start_error(int fd) {
  int error = 0;
  ssize_t n;
  do {
    n = ::read(fd, &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

int wait_status_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

// How often a running child's stop token is looked at.
constexpr int kStopCheckMs = 50;

void kill_child(pid_t pid) {
  ::kill(-pid, SIGKILL);  // the group: tools that start helpers of their own
  ::kill(pid, SIGKILL);
}

// Waits for the child to end, for the deadline or for a stop (false for
// both). The pipes may close long before the child ends (a child can close
// its own output), so this polls.
bool wait_until(pid_t pid, std::optional<Clock::time_point> deadline, int& status,
                const std::stop_token& stop = {}) {
  auto pause = std::chrono::milliseconds(1);
  const bool polling = deadline || stop.stop_possible();
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, polling ? WNOHANG : 0);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) {
      status = 0;
      return true;
    }
    if (r == 0) {
      if ((deadline && Clock::now() >= *deadline) || stop.stop_requested()) return false;
      std::this_thread::sleep_for(pause);
      if (pause < std::chrono::milliseconds(50)) pause *= 2;
    }
  }
}

}  // namespace

ProcessResult run_process(const ProcessOptions& options) {
  if (options.argv.empty()) throw std::runtime_error("起動できません: 空のコマンド");
  ignore_sigpipe_once();
  const std::stop_token stop = current_stop_token();
  if (stop.stop_requested()) throw ProcessStopped();

  const std::string program = resolve_program(options.argv[0], options.env);
  if (program.empty()) throw_start_failure(options.argv[0], ENOENT);
  ExecArgs exec_args(options.argv, options.env);

  (void)watchdog_fd();  // started before the first child, outside the fork lock it takes itself
  Pipe in, out, err, report;
  Fd null_in;
  auto fork_lock = lock_fds_for_fork();
  if (options.input) {
    make_pipe(in);
  } else {
    null_in.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (null_in.get() < 0) throw std::runtime_error(std::string("/dev/null: ") + std::strerror(errno));
  }
  make_pipe(out);
  make_pipe(err);
  make_pipe(report);

  std::optional<Clock::time_point> deadline;
  if (options.timeout_seconds > 0) {
    deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(options.timeout_seconds));
  }

  const int child_in = options.input ? in.read.get() : null_in.get();
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  const pid_t self = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw_start_failure(options.argv[0], errno);
  if (pid == 0) {
    child_after_fork(program.c_str(), exec_args.argv.data(), exec_args.env_array, cwd, child_in, out.write.get(),
                     err.write.get(), report.write.get(), true, self);
  }
  ::setpgid(pid, pid);  // also here, so a time-out right away still finds the group
  if (fork_lock.owns_lock()) fork_lock.unlock();
  const Watched watched(pid);  // withdrawn only after the child has been reaped below

  in.read.reset();
  null_in.reset();
  out.write.reset();
  err.write.reset();
  report.write.reset();

  if (const int error = read_start_error(report.read.get())) {
    int status;
    wait_until(pid, std::nullopt, status);
    throw_start_failure(options.argv[0], error);
  }

  std::string out_bytes, err_bytes;
  static const std::string no_input;
  const std::string& input = options.input ? *options.input : no_input;
  size_t written = 0;
  if (options.input) {
    set_nonblocking(in.write.get());
    if (input.empty()) in.write.reset();
  }

  char buffer[65536];
  bool timed_out = false;
  bool stopped = false;
  while (out.read.get() >= 0 || err.read.get() >= 0 || in.write.get() >= 0) {
    if (stop.stop_requested()) {
      stopped = true;
      break;
    }
    pollfd fds[3];
    int count = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out.read.get() >= 0) { out_i = count; fds[count++] = {out.read.get(), POLLIN, 0}; }
    if (err.read.get() >= 0) { err_i = count; fds[count++] = {err.read.get(), POLLIN, 0}; }
    if (in.write.get() >= 0) { in_i = count; fds[count++] = {in.write.get(), POLLOUT, 0}; }

    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) { timed_out = true; break; }
      wait_ms = static_cast<int>(std::min<long long>(left + 1, 1 << 30));
    }
    if (stop.stop_possible() && (wait_ms < 0 || wait_ms > kStopCheckMs)) wait_ms = kStopCheckMs;
    const int ready = ::poll(fds, count, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      kill_child(pid);
      int status;
      wait_until(pid, std::nullopt, status);
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    if (ready == 0) continue;  // the deadline check above decides

    auto drain = [&](int index, Fd& fd, std::string& into) {
      if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n > 0) into.append(buffer, static_cast<size_t>(n));
      else if (n == 0 || (errno != EINTR && errno != EAGAIN)) fd.reset();
    };
    drain(out_i, out.read, out_bytes);
    drain(err_i, err.read, err_bytes);
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(in.write.get(), input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A child that stopped reading its input is its own affair.
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) in.write.reset();
    }
  }

  int status = 0;
  if (!timed_out && !stopped && !wait_until(pid, deadline, status, stop)) {
    stopped = stop.stop_requested();
    timed_out = !stopped;
  }
  if (stopped) {
    kill_child(pid);
    wait_until(pid, std::nullopt, status);
    throw ProcessStopped();
  }
  if (timed_out) {
    kill_child(pid);
    wait_until(pid, std::nullopt, status);
    throw std::runtime_error(timeout_message(options.argv, options.timeout_seconds));
  }

  ProcessResult result;
  result.exit_code = wait_status_code(status);
  result.out = decode_utf8_lossy(out_bytes);
  result.err = decode_utf8_lossy(err_bytes);
  return result;
}

std::optional<int> spawn_detached_awhile(const std::vector<std::string>& argv, double seconds,
                                         unsigned /*creation_flags*/) {
  if (argv.empty()) throw std::runtime_error("起動できません: 空のコマンド");
  ignore_sigpipe_once();
  const std::string program = resolve_program(argv[0], std::nullopt);
  if (program.empty()) throw_start_failure(argv[0], ENOENT);
  ExecArgs exec_args(argv, std::nullopt);
  // The middle process looks at the program this many times, kStatusPollNs apart.
  constexpr long kStatusPollNs = 20'000'000;
  const long long looks = seconds > 0 ? static_cast<long long>(seconds * 1e9 / kStatusPollNs) + 1 : 0;

  Pipe report, ended;
  auto fork_lock = lock_fds_for_fork();
  make_pipe(report);
  make_pipe(ended);
  Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  Fd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (null_in.get() < 0 || null_out.get() < 0) throw std::runtime_error(std::string("/dev/null: ") + std::strerror(errno));

  // Double fork: the middle process watches the program for a while, tells
  // how it ended if it did, and exits; it is reaped here, and a program
  // still running is adopted by init, never a zombie of ours.
  const pid_t middle = ::fork();
  if (middle < 0) throw_start_failure(argv[0], errno);
  if (middle == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      child_after_fork(program.c_str(), exec_args.argv.data(), exec_args.env_array, nullptr, null_in.get(),
                       null_out.get(), null_out.get(), report.write.get(), false);
    }
    if (grandchild < 0) {
      int error = errno;
      ssize_t ignored = ::write(report.write.get(), &error, sizeof error);
      (void)ignored;
      ::_exit(0);
    }
    ::close(report.write.get());  // the program's copy alone says whether its exec failed
    const struct timespec pause = {0, kStatusPollNs};
    for (long long look = 0; look < looks; ++look) {
      int status = 0;
      if (::waitpid(grandchild, &status, WNOHANG) == grandchild) {
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ssize_t ignored = ::write(ended.write.get(), &code, sizeof code);
        (void)ignored;
        break;
      }
      ::nanosleep(&pause, nullptr);
    }
    ::_exit(0);
  }
  if (fork_lock.owns_lock()) fork_lock.unlock();
  report.write.reset();
  ended.write.reset();
  int status;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (const int error = read_start_error(report.read.get())) throw_start_failure(argv[0], error);
  int code = 0;
  ssize_t n;
  do {
    n = ::read(ended.read.get(), &code, sizeof code);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof code)) return std::nullopt;
  return code;
}

void spawn_detached(const std::vector<std::string>& argv, unsigned creation_flags) {
  spawn_detached_awhile(argv, 0, creation_flags);
}

bool takes_line_breaks(const std::string&) { return true; }

bool command_fits(const std::vector<std::string>& argv) {
  // Linux's MAX_ARG_STRLEN (32 pages) with its NUL; other systems have no
  // such limit of one argument, and lose nothing by it.
  constexpr std::size_t kLongestArgument = 32 * 4096 - 1;
  const long system_room = ::sysconf(_SC_ARG_MAX);
  const std::size_t room = system_room > 0 ? static_cast<std::size_t>(system_room) / 2 : 64 * 1024;
  std::size_t total = 0;
  for (const std::string& arg : argv) {
    if (arg.size() > kLongestArgument || arg.find('\0') != std::string::npos) return false;
    total += arg.size() + 1 + sizeof(char*);
  }
  return total <= room;
}

std::string self_executable() {
#if defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return {};
  path.resize(std::strlen(path.c_str()));
  std::error_code ec;
  auto canonical = fs::weakly_canonical(path, ec);
  return ec ? path : canonical.string();
#else
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return {};
  path.resize(static_cast<size_t>(n));
  return path;
#endif
}

long long current_process_id() { return static_cast<long long>(::getpid()); }

bool process_running(long long pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace mirune
