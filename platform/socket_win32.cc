// The Windows half of the socket layer: Winsock 2, started once on first
// use, and WSAPoll. A listening socket is made without handle inheritance,
// so that no child tool keeps our port, and with SO_EXCLUSIVEADDRUSE,
// since without it Windows lets a second program bind the same port. Nothing
// wakes a WSAPoll from another thread short of a socket of its own, so the
// wake-up is a pair of loopback UDP sockets connected to each other: a byte
// sent on one makes the other, which joins every poll, readable. Without
// them a wait is cut to a fifth of a second instead.
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

namespace mirune {
namespace {

// One call moves at most this much, so that a count always fits the result.
constexpr std::size_t kMaxChunk = 1 << 20;

constexpr int kUnwokenWaitMillis = 200;

SOCKET raw(const Socket& socket) { return static_cast<SOCKET>(socket.get()); }

void start_winsock() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)ready;
}

long transfer_result(int n) {
  if (n >= 0) return n;
  return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kSocketFailed;
}

bool out_of_descriptors(int err) { return err == WSAEMFILE || err == WSAENOBUFS; }

int chunk(std::size_t size) { return static_cast<int>(std::min(size, kMaxChunk)); }

}  // namespace

void Socket::reset(Native handle) {
  if (handle_ != kInvalid && handle_ != handle) ::closesocket(static_cast<SOCKET>(handle_));
  handle_ = handle;
}

Socket listen_loopback(int port) {
  if (port < 0 || port > 65535) return Socket();
  start_winsock();
  Socket s(static_cast<Socket::Native>(
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)));
  if (!s.valid()) return Socket();
  BOOL exclusive = TRUE;
  ::setsockopt(raw(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(raw(s), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(raw(s), SOMAXCONN) != 0) {
    return Socket();
  }
  set_blocking(s, false);
  return s;
}

int local_port(const Socket& socket) {
  sockaddr_in address{};
  int length = sizeof address;
  if (::getsockname(raw(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

Accepted accept_connection(const Socket& listener) {
  Accepted result;
  for (;;) {
    result.connection.reset(static_cast<Socket::Native>(::accept(raw(listener), nullptr, nullptr)));
    if (result.connection.valid()) break;
    const int err = WSAGetLastError();
    if (err == WSAEINTR) continue;
    result.out_of_descriptors = out_of_descriptors(err);
    return result;
  }
  set_blocking(result.connection, false);
  return result;
}

void set_blocking(const Socket& socket, bool blocking) {
  u_long nonblocking = blocking ? 0 : 1;
  ::ioctlsocket(raw(socket), FIONBIO, &nonblocking);
}

void set_io_timeouts(const Socket& socket, std::chrono::milliseconds send, std::chrono::milliseconds receive) {
  const DWORD send_ms = static_cast<DWORD>(send.count()), receive_ms = static_cast<DWORD>(receive.count());
  ::setsockopt(raw(socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_ms), sizeof send_ms);
  ::setsockopt(raw(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receive_ms), sizeof receive_ms);
}

long receive_some(const Socket& socket, char* buffer, std::size_t size) {
  for (;;) {
    const int n = ::recv(raw(socket), buffer, chunk(size), 0);
    if (n < 0 && WSAGetLastError() == WSAEINTR) continue;
    return transfer_result(n);
  }
}

long send_some(const Socket& socket, const char* data, std::size_t size) {
  for (;;) {
    const int n = ::send(raw(socket), data, chunk(size), 0);
    if (n < 0 && WSAGetLastError() == WSAEINTR) continue;
    return transfer_result(n);
  }
}

void shutdown_write(const Socket& socket) { ::shutdown(raw(socket), SD_SEND); }

Wakeup::Wakeup() {
  start_winsock();
  Socket ends[2];
  sockaddr_in addresses[2]{};
  for (int i = 0; i < 2; ++i) {
    ends[i].reset(static_cast<Socket::Native>(
        ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)));
    if (!ends[i].valid()) return;
    addresses[i].sin_family = AF_INET;
    addresses[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof addresses[i];
    if (::bind(raw(ends[i]), reinterpret_cast<sockaddr*>(&addresses[i]), sizeof addresses[i]) != 0 ||
        ::getsockname(raw(ends[i]), reinterpret_cast<sockaddr*>(&addresses[i]), &length) != 0) {
      return;
    }
  }
  // Connected to each other, each end takes datagrams from the other alone.
  for (int i = 0; i < 2; ++i) {
    if (::connect(raw(ends[i]), reinterpret_cast<sockaddr*>(&addresses[1 - i]), sizeof addresses[1 - i]) != 0) return;
    set_blocking(ends[i], false);
  }
  read_end_ = std::move(ends[0]);
  write_end_ = std::move(ends[1]);
}

void Wakeup::wake() {
  if (!write_end_.valid()) return;
  const char byte = 1;
  // A full buffer already holds a wake-up: a failed send loses nothing.
  ::send(raw(write_end_), &byte, 1, 0);
}

int poll_sockets(std::vector<PollItem>& items, int timeout_ms, Wakeup& wakeup) {
  std::vector<WSAPOLLFD> fds;
  fds.reserve(items.size() + 1);
  for (const PollItem& item : items) {
    const short events = static_cast<short>(((item.wanted & kReadable) ? POLLIN : 0) |
                                            ((item.wanted & kWritable) ? POLLOUT : 0));
    fds.push_back({raw(*item.socket), events, 0});
  }
  const bool wakeable = wakeup.read_end_.valid();
  if (wakeable) {
    fds.push_back({raw(wakeup.read_end_), POLLIN, 0});
  } else if (timeout_ms < 0 || timeout_ms > kUnwokenWaitMillis) {
    timeout_ms = kUnwokenWaitMillis;
  }
  if (::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms) <= 0) {
    for (PollItem& item : items) item.ready = 0;
    return 0;
  }
  if (wakeable && (fds.back().revents & (POLLIN | POLLERR))) {
    char bytes[256];
    while (::recv(raw(wakeup.read_end_), bytes, sizeof bytes, 0) > 0) {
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
