// TCP sockets on the loopback address, as the HTTP server uses them: one
// owning handle that closes itself, and the few operations an event loop over
// non-blocking connections needs. socket_posix.cc and socket_win32.cc.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mirune {

// Owns one socket (a file descriptor, or a SOCKET on Windows) and closes it
// once: when destroyed, reset or assigned over. Move-only.
class Socket {
 public:
  using Native = std::intptr_t;
  static constexpr Native kInvalid = -1;  // -1, and INVALID_SOCKET on Windows

  Socket() = default;
  explicit Socket(Native handle) : handle_(handle) {}
  ~Socket() { reset(); }
  Socket(Socket&& other) noexcept : handle_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool valid() const { return handle_ != kInvalid; }
  Native get() const { return handle_; }

  // Gives up ownership: the caller closes what is returned.
  Native release() {
    const Native handle = handle_;
    handle_ = kInvalid;
    return handle;
  }

  // Closes the socket held (if any) and holds `handle` instead.
  void reset(Native handle = kInvalid);

 private:
  Native handle_ = kInvalid;
};

// A socket listening on 127.0.0.1:port (0: the system chooses), non-blocking
// and never inherited by a child process. A port another program listens on
// is refused; on POSIX one left in TIME_WAIT by an earlier run is not.
// Invalid when the port cannot be had.
Socket listen_loopback(int port);

// The port a socket is bound to; 0 when it cannot be told.
int local_port(const Socket& socket);

struct Accepted {
  Socket connection;  // invalid when none was taken
  bool out_of_descriptors = false;  // the system has no room: try again a little later
};

// The next connection waiting on `listener`, or none without waiting. A
// connection is non-blocking, not inherited by child processes, and writing
// to it after the peer has gone fails rather than raising SIGPIPE.
Accepted accept_connection(const Socket& listener);

void set_blocking(const Socket& socket, bool blocking);

// Bounds each blocking send and receive on `socket`.
void set_io_timeouts(const Socket& socket, std::chrono::milliseconds send, std::chrono::milliseconds receive);

// What receive_some and send_some return besides a count of bytes (0 from
// receive_some: the peer has sent all it will).
inline constexpr long kSocketFailed = -1;  // the connection is broken (or a blocking call timed out)
inline constexpr long kWouldBlock = -2;    // nothing can move now on a non-blocking socket

long receive_some(const Socket& socket, char* buffer, std::size_t size);
long send_some(const Socket& socket, const char* data, std::size_t size);

// Ends our side's writing; the peer reads the end of the stream.
void shutdown_write(const Socket& socket);

inline constexpr unsigned kReadable = 1;  // also a hang-up or error: a receive tells which
inline constexpr unsigned kWritable = 2;

struct PollItem {
  const Socket* socket;
  unsigned wanted = 0;  // kReadable, kWritable or neither (the socket is left alone)
  unsigned ready = 0;   // set by poll_sockets
};

// Lets another thread cut short a wait in poll_sockets. Should the system
// refuse what it needs (a pipe, or two loopback UDP sockets on Windows),
// poll_sockets waits a fifth of a second at most instead.
class Wakeup {
 public:
  Wakeup();
  void wake();  // any thread, any time

 private:
  friend int poll_sockets(std::vector<PollItem>& items, int timeout_ms, Wakeup& wakeup);
  Socket read_end_;  // a non-blocking pipe's two ends, or two UDP sockets connected to each other
  Socket write_end_;
};

// Waits until one of `items` is ready as wanted, `timeout_ms` passes (-1: no
// limit) or `wakeup` is woken. The number of items ready; 0 when none is.
int poll_sockets(std::vector<PollItem>& items, int timeout_ms, Wakeup& wakeup);

}  // namespace mirune
