// The POSIX half of the socket layer: BSD sockets and poll(). Every
// descriptor is close-on-exec, so that no child tool keeps our port or a
// client's connection open; a write to a departed peer fails with EPIPE
// instead of raising SIGPIPE (MSG_NOSIGNAL, or SO_NOSIGPIPE where that is
// missing). The wake-up is a pipe whose read end joins every poll.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace mirune {
namespace {

#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;  // SO_NOSIGPIPE is set on each connection instead
#endif

// One call moves at most this much, so that a count always fits the result.
constexpr std::size_t kMaxChunk = 1 << 20;

// Without a wake-up, a wait is cut to this so that a stop is still seen.
constexpr int kUnwokenWaitMillis = 200;

int fd(const Socket& socket) { return static_cast<int>(socket.get()); }

void set_cloexec(int descriptor) { ::fcntl(descriptor, F_SETFD, ::fcntl(descriptor, F_GETFD) | FD_CLOEXEC); }

void set_descriptor_blocking(int descriptor, bool blocking) {
  const int flags = ::fcntl(descriptor, F_GETFL);
  ::fcntl(descriptor, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

long transfer_result(ssize_t n) {
  if (n >= 0) return static_cast<long>(n);
  return (errno == EAGAIN || errno == EWOULDBLOCK) ? kWouldBlock : kSocketFailed;
}

bool out_of_descriptors(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

}  // namespace

void Socket::reset(Native handle) {
  if (handle_ != kInvalid && handle_ != handle) ::close(static_cast<int>(handle_));
  handle_ = handle;
}

Socket listen_loopback(int port) {
  if (port < 0 || port > 65535) return Socket();
  Socket s(::socket(AF_INET, SOCK_STREAM, 0));
  if (!s.valid()) return Socket();
  set_cloexec(fd(s));
  // A port left in TIME_WAIT by our previous run can be bound again at once;
  // a port another program listens on still cannot.
  int one = 1;
  ::setsockopt(fd(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd(s), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd(s), SOMAXCONN) != 0) {
    return Socket();
  }
  set_descriptor_blocking(fd(s), false);
  return s;
}

int local_port(const Socket& socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

Accepted accept_connection(const Socket& listener) {
  Accepted result;
  for (;;) {
#if defined(__linux__)
    result.connection.reset(::accept4(fd(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
#else
    result.connection.reset(::accept(fd(listener), nullptr, nullptr));
#endif
    if (result.connection.valid()) break;
    if (errno == EINTR) continue;
    result.out_of_descriptors = out_of_descriptors(errno);
    return result;
  }
#if !defined(__linux__)
  set_cloexec(fd(result.connection));
  set_descriptor_blocking(fd(result.connection), false);
#endif
#if defined(SO_NOSIGPIPE)
  int one = 1;
  ::setsockopt(fd(result.connection), SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  return result;
}

void set_blocking(const Socket& socket, bool blocking) { set_descriptor_blocking(fd(socket), blocking); }

void set_io_timeouts(const Socket& socket, std::chrono::milliseconds send, std::chrono::milliseconds receive) {
  const auto as_timeval = [](std::chrono::milliseconds ms) {
    return timeval{static_cast<time_t>(ms.count() / 1000), static_cast<suseconds_t>((ms.count() % 1000) * 1000)};
  };
  const timeval send_tv = as_timeval(send), receive_tv = as_timeval(receive);
  ::setsockopt(fd(socket), SOL_SOCKET, SO_SNDTIMEO, &send_tv, sizeof send_tv);
  ::setsockopt(fd(socket), SOL_SOCKET, SO_RCVTIMEO, &receive_tv, sizeof receive_tv);
}

long receive_some(const Socket& socket, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(fd(socket), buffer, std::min(size, kMaxChunk), 0);
    if (n < 0 && errno == EINTR) continue;
    return transfer_result(n);
  }
}

long send_some(const Socket& socket, const char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::send(fd(socket), data, std::min(size, kMaxChunk), kSendFlags);
    if (n < 0 && errno == EINTR) continue;
    return transfer_result(n);
  }
}

void shutdown_write(const Socket& socket) { ::shutdown(fd(socket), SHUT_WR); }

Wakeup::Wakeup() {
  int ends[2];
  if (::pipe(ends) != 0) return;  // poll_sockets then waits briefly instead
  read_end_.reset(ends[0]);
  write_end_.reset(ends[1]);
  for (int end : ends) {
    set_cloexec(end);
    set_descriptor_blocking(end, false);
  }
}

void Wakeup::wake() {
  if (!write_end_.valid()) return;
  const char byte = 1;
  // A full pipe already holds a wake-up: a failed write loses nothing.
  [[maybe_unused]] const auto n = ::write(fd(write_end_), &byte, 1);
}

int poll_sockets(std::vector<PollItem>& items, int timeout_ms, Wakeup& wakeup) {
  std::vector<pollfd> fds;
  fds.reserve(items.size() + 1);
  for (const PollItem& item : items) {
    const short events = static_cast<short>(((item.wanted & kReadable) ? POLLIN : 0) |
                                            ((item.wanted & kWritable) ? POLLOUT : 0));
    fds.push_back({fd(*item.socket), events, 0});
  }
  const bool wakeable = wakeup.read_end_.valid();
  if (wakeable) {
    fds.push_back({fd(wakeup.read_end_), POLLIN, 0});
  } else if (timeout_ms < 0 || timeout_ms > kUnwokenWaitMillis) {
    timeout_ms = kUnwokenWaitMillis;
  }
  if (::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout_ms) <= 0) {
    for (PollItem& item : items) item.ready = 0;
    return 0;
  }
  if (wakeable && (fds.back().revents & POLLIN)) {
    char bytes[256];
    while (::read(fd(wakeup.read_end_), bytes, sizeof bytes) > 0) {
    }
  }
  int ready = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const short got = fds[i].revents;
    items[i].ready = ((got & (POLLIN | POLLHUP | POLLERR)) ? kReadable : 0u) | ((got & POLLOUT) ? kWritable : 0u);
    if (items[i].ready) ++ready;
  }
  return ready;
}

}  // namespace mirune
