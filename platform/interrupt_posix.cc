// The POSIX half: the signal handler only writes a byte to a pipe (the one
// thing it may safely do); a watcher thread waiting on the other end makes the
// call.
#include "platform/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace mirune {
namespace {

int g_interrupt_pipe[2] = {-1, -1};

void on_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto n = ::write(g_interrupt_pipe[1], &byte, 1);
}

}  // namespace

void on_interrupt(std::function<void()> callback) {
  if (::pipe(g_interrupt_pipe) != 0) return;
  ::fcntl(g_interrupt_pipe[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(g_interrupt_pipe[1], F_SETFD, FD_CLOEXEC);
  ::fcntl(g_interrupt_pipe[1], F_SETFL, O_NONBLOCK);  // interrupts nobody reads any more never block the handler
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  std::thread([callback = std::move(callback)] {
    char byte;
    while (::read(g_interrupt_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    callback();
  }).detach();
}

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace mirune
