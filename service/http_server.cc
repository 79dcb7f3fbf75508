// The loopback HTTP/1.0 server. One event loop (the thread that calls
// serve_forever) accepts connections and reads them, all at once with poll(),
// so that a slow or idle connection costs a descriptor and no thread. A whole
// request goes to a handler thread of its own; the handler's reply is written
// on that thread, the connection then closed. Refusals (400, 408, 411, 413,
// 431) are written by the loop itself, followed by a short drain so that the
// client reads the reply rather than a reset. POSIX sockets, with a thin
// winsock branch for Windows.
#include "service/http_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <thread>

#include "service/request_reader.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace mirune {
namespace {

using Clock = std::chrono::steady_clock;

// How long a refused connection is drained after its reply, and how much of
// it at most.
constexpr auto kDrainTime = std::chrono::milliseconds(2000);
constexpr std::size_t kDrainBytes = 64 * 1024 * 1024;
// How long a handler thread may be stuck writing to a client that reads nothing.
constexpr int kSendSeconds = 10;
// After running out of descriptors, accepting waits this long.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);

#if defined(_WIN32)
using RawSocket = SOCKET;
using PollFd = WSAPOLLFD;
constexpr std::intptr_t kNoSocket = static_cast<std::intptr_t>(INVALID_SOCKET);
void close_socket(std::intptr_t s) { ::closesocket(static_cast<SOCKET>(s)); }
int last_error() { return WSAGetLastError(); }
bool interrupted(int err) { return err == WSAEINTR; }
bool would_block(int err) { return err == WSAEWOULDBLOCK; }
bool out_of_descriptors(int err) { return err == WSAEMFILE || err == WSAENOBUFS; }
int poll_sockets(PollFd* fds, std::size_t n, int ms) { return ::WSAPoll(fds, static_cast<ULONG>(n), ms); }
constexpr int kSendFlags = 0;
constexpr int kShutWrite = SD_SEND;

void ensure_winsock() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)ready;
}

void set_blocking(std::intptr_t s, bool blocking) {
  u_long nonblocking = blocking ? 0 : 1;
  ::ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &nonblocking);
}

void set_io_timeouts(std::intptr_t s, int send_seconds, int receive_millis) {
  DWORD send_ms = static_cast<DWORD>(send_seconds) * 1000, receive_ms = static_cast<DWORD>(receive_millis);
  ::setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_ms),
               sizeof send_ms);
  ::setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receive_ms),
               sizeof receive_ms);
}
#else
using RawSocket = int;
using PollFd = pollfd;
constexpr std::intptr_t kNoSocket = -1;
void close_socket(std::intptr_t s) { ::close(static_cast<int>(s)); }
int last_error() { return errno; }
bool interrupted(int err) { return err == EINTR; }
bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }
bool out_of_descriptors(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }
int poll_sockets(PollFd* fds, std::size_t n, int ms) { return ::poll(fds, static_cast<nfds_t>(n), ms); }
#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;  // SO_NOSIGPIPE is set on each socket instead
#endif
constexpr int kShutWrite = SHUT_WR;
void ensure_winsock() {}

void set_cloexec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

void set_blocking(std::intptr_t s, bool blocking) {
  const int fd = static_cast<int>(s);
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

void set_io_timeouts(std::intptr_t s, int send_seconds, int receive_millis) {
  timeval send_tv{send_seconds, 0};
  timeval receive_tv{receive_millis / 1000, (receive_millis % 1000) * 1000};
  ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_SNDTIMEO, &send_tv, sizeof send_tv);
  ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVTIMEO, &receive_tv, sizeof receive_tv);
}
#endif

RawSocket raw(std::intptr_t s) { return static_cast<RawSocket>(s); }

// recv that retries on interruption; 0 at end of stream, <0 on error.
long receive(std::intptr_t s, char* buf, std::size_t n) {
  for (;;) {
    const long got = ::recv(raw(s), buf, static_cast<int>(std::min<std::size_t>(n, 1 << 20)), 0);
    if (got < 0 && interrupted(last_error())) continue;
    return got;
  }
}

// send that retries on interruption; the bytes sent, or <0 on error.
long send_some(std::intptr_t s, const char* data, std::size_t n) {
  for (;;) {
    const long sent = ::send(raw(s), data, static_cast<int>(std::min<std::size_t>(n, 1 << 20)), kSendFlags);
    if (sent < 0 && interrupted(last_error())) continue;
    return sent;
  }
}

bool send_all(std::intptr_t s, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const long n = send_some(s, data.data() + sent, data.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// On a blocking socket with a receive time-out: reads and drops what the
// client still sends, for a short while, after our side has finished writing.
void drain_blocking(std::intptr_t s) {
  ::shutdown(raw(s), kShutWrite);
  const auto deadline = Clock::now() + kDrainTime;
  char buf[16384];
  std::size_t total = 0;
  while (total < kDrainBytes && Clock::now() < deadline) {
    const long n = receive(s, buf, sizeof buf);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
}

void report_failure(const HttpRequest& req, const std::string& what) {
  std::string line = "要求を処理できませんでした（" + req.method + " " + req.target + "）：" + what;
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// One connection in the event loop: being read, or having its refusal
// written and then drained.
struct Connection {
  std::intptr_t fd = kNoSocket;
  RequestReader reader;
  Clock::time_point accepted;
  Clock::time_point deadline;
  std::string out;        // reply bytes still to be written
  bool draining = false;  // the reply is out; what still comes is dropped
  std::size_t drained = 0;
};

// A whole request waiting for a handler thread.
struct Ready {
  std::intptr_t fd;
  HttpRequest request;
};

}  // namespace

// What the server shares with its handler threads, which may outlive it.
struct HttpServer::Shared {
  explicit Shared(HttpHandler h) : handler(std::move(h)) {
#if !defined(_WIN32)
    if (::pipe(wake_fds) == 0) {
      for (int fd : wake_fds) set_cloexec(fd);
      set_blocking(wake_fds[0], false);
      set_blocking(wake_fds[1], false);
    }
#endif
  }
  ~Shared() {
#if !defined(_WIN32)
    for (int fd : wake_fds) {
      if (fd >= 0) ::close(fd);
    }
#endif
  }

  // Wakes the event loop (POSIX; on Windows the loop looks a few times a second).
  void wake() {
#if !defined(_WIN32)
    if (wake_fds[1] >= 0) {
      const char byte = 1;
      [[maybe_unused]] const auto n = ::write(wake_fds[1], &byte, 1);
    }
#endif
  }

  const HttpHandler handler;
  std::atomic<int> handlers_running{0};
  int wake_fds[2] = {-1, -1};
};

// The event loop's state; lives on the stack of serve_forever.
struct HttpServer::Loop {
  std::intptr_t listen_fd;
  int port;
  std::shared_ptr<Shared> shared;
  std::vector<std::unique_ptr<Connection>> connections;
  std::deque<Ready> ready;
  Clock::time_point accept_paused_until{};

  std::size_t held() const {
    return connections.size() + ready.size() + static_cast<std::size_t>(shared->handlers_running.load());
  }

  bool may_accept(Clock::time_point now) const {
    return now >= accept_paused_until && (held() < MAX_CONNECTIONS || !connections.empty());
  }

  void close_connection(Connection& c) {
    if (c.fd != kNoSocket) close_socket(c.fd);
    c.fd = kNoSocket;
  }

  // A handler thread: the handler, its reply, then the connection closes.
  static void run_handler(std::shared_ptr<Shared> shared, std::intptr_t fd, HttpRequest req) {
    HttpReply reply;
    bool answered = true;
    try {
      reply = shared->handler(req);
    } catch (const std::exception& e) {
      report_failure(req, e.what());
      answered = false;
    } catch (...) {
      report_failure(req, "不明な失敗");
      answered = false;
    }
    if (answered) {
      send_all(fd, serialize_reply(reply));
      if (req.bad_length) drain_blocking(fd);
    }
    close_socket(fd);
    --shared->handlers_running;
    shared->wake();
  }

  void start_handlers() {
    while (!ready.empty() && shared->handlers_running.load() < MAX_HANDLERS) {
      Ready next = std::move(ready.front());
      ready.pop_front();
      ++shared->handlers_running;
      try {
        std::thread(run_handler, shared, next.fd, std::move(next.request)).detach();
      } catch (const std::exception&) {
        --shared->handlers_running;
        close_socket(next.fd);  // no thread to be had: this request is dropped
      }
    }
  }

  // A new connection; when all places are taken, the one that has waited
  // longest without sending its request gives way.
  void accept_new(Clock::time_point now) {
    for (int i = 0; i < 64; ++i) {
#if defined(_WIN32)
      const SOCKET c = ::accept(raw(listen_fd), nullptr, nullptr);
      if (c == INVALID_SOCKET) {
#elif defined(__linux__)
      const int c = ::accept4(static_cast<int>(listen_fd), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) {
#else
      const int c = ::accept(static_cast<int>(listen_fd), nullptr, nullptr);
      if (c >= 0) set_cloexec(c);
      if (c < 0) {
#endif
        const int err = last_error();
        if (out_of_descriptors(err)) accept_paused_until = now + kAcceptPause;
        if (interrupted(err)) continue;
        return;
      }
#if defined(SO_NOSIGPIPE)
      int one = 1;
      ::setsockopt(c, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
      set_blocking(static_cast<std::intptr_t>(c), false);
      if (held() >= MAX_CONNECTIONS) {
        auto oldest = std::min_element(connections.begin(), connections.end(),
                                       [](const auto& a, const auto& b) { return a->accepted < b->accepted; });
        if (oldest == connections.end()) {
          close_socket(static_cast<std::intptr_t>(c));
          return;
        }
        close_connection(**oldest);
        connections.erase(oldest);
      }
      auto conn = std::make_unique<Connection>();
      conn->fd = static_cast<std::intptr_t>(c);
      conn->accepted = now;
      conn->deadline = now + std::chrono::seconds(REQUEST_SECONDS);
      connections.push_back(std::move(conn));
    }
  }

  // Writes what it can of the reply; once all is out, only drains.
  void write_reply(Connection& c, Clock::time_point now) {
    while (!c.out.empty()) {
      const long n = send_some(c.fd, c.out.data(), c.out.size());
      if (n < 0 && would_block(last_error())) return;
      if (n <= 0) {
        close_connection(c);
        return;
      }
      c.out.erase(0, static_cast<std::size_t>(n));
    }
    ::shutdown(raw(c.fd), kShutWrite);
    c.draining = true;
    c.deadline = now + kDrainTime;
  }

  void refuse(Connection& c, const HttpReply& reply, Clock::time_point now) {
    c.out = serialize_reply(reply);
    write_reply(c, now);
  }

  void read_from(Connection& c, Clock::time_point now) {
    char buf[16384];
    const long n = receive(c.fd, buf, sizeof buf);
    if (n < 0 && would_block(last_error())) return;
    if (n <= 0) {  // the client went away, or has sent all it will
      close_connection(c);
      return;
    }
    if (c.draining) {
      c.drained += static_cast<std::size_t>(n);
      if (c.drained > kDrainBytes) close_connection(c);
      return;
    }
    if (!c.out.empty()) return;  // a refusal is being written; the rest is not read
    switch (c.reader.feed(std::string_view(buf, static_cast<std::size_t>(n)))) {
      case RequestReader::State::kNeedMore:
        return;
      case RequestReader::State::kRefused:
        refuse(c, c.reader.refusal(), now);
        return;
      case RequestReader::State::kComplete:
        // The handler thread writes with blocking calls, each bounded in time.
        set_blocking(c.fd, true);
        set_io_timeouts(c.fd, kSendSeconds, static_cast<int>(kDrainTime.count()));
        c.reader.request().server_port = port;
        ready.push_back({c.fd, std::move(c.reader.request())});
        c.fd = kNoSocket;  // handed on, not closed
        return;
    }
  }

  void on_events(Connection& c, short revents, Clock::time_point now) {
    if ((revents & POLLOUT) && !c.out.empty()) write_reply(c, now);
    if (c.fd != kNoSocket && (revents & (POLLIN | POLLHUP | POLLERR))) read_from(c, now);
  }

  void expire(Clock::time_point now) {
    for (auto& c : connections) {
      if (c->fd == kNoSocket || now < c->deadline) continue;
      if (c->draining || !c->out.empty() || !c->reader.started()) {
        close_connection(*c);  // an idle connection ends without a word
      } else {
        refuse(*c, error_reply("要求が時間内に届きませんでした", 408), now);
        if (!c->out.empty()) c->deadline = now + kDrainTime;
      }
    }
  }

  void forget_closed() {
    connections.erase(std::remove_if(connections.begin(), connections.end(),
                                     [](const auto& c) { return c->fd == kNoSocket; }),
                      connections.end());
  }

  // Milliseconds until the next deadline (at most 200 on Windows, where no
  // pipe wakes the loop); -1 for none.
  int wait_millis(Clock::time_point now) const {
    Clock::time_point next = Clock::time_point::max();
    for (const auto& c : connections) next = std::min(next, c->deadline);
    if (accept_paused_until > now) next = std::min(next, accept_paused_until);
#if defined(_WIN32)
    next = std::min(next, now + std::chrono::milliseconds(200));
#else
    if (shared->wake_fds[0] < 0) next = std::min(next, now + std::chrono::milliseconds(200));
#endif
    if (next == Clock::time_point::max()) return -1;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
    return static_cast<int>(std::clamp<long long>(ms, 0, 60000));
  }

  // One round: wait for something to happen, then deal with it.
  void run_once() {
    start_handlers();
    Clock::time_point now = Clock::now();
    expire(now);
    forget_closed();

    std::vector<PollFd> fds;
    const bool accepting = may_accept(now);
    fds.push_back({raw(listen_fd), static_cast<short>(accepting ? POLLIN : 0), 0});
#if !defined(_WIN32)
    fds.push_back({shared->wake_fds[0], static_cast<short>(shared->wake_fds[0] >= 0 ? POLLIN : 0), 0});
#endif
    const std::size_t first = fds.size();
    for (const auto& c : connections) {
      const short events = static_cast<short>(c->out.empty() ? POLLIN : POLLOUT);
      fds.push_back({raw(c->fd), events, 0});
    }
    const int n = poll_sockets(fds.data(), fds.size(), wait_millis(now));
    if (n <= 0) return;
    now = Clock::now();
#if !defined(_WIN32)
    if (fds[1].revents & POLLIN) {
      char bytes[256];
      while (::read(shared->wake_fds[0], bytes, sizeof bytes) > 0) {
      }
    }
#endif
    for (std::size_t i = first; i < fds.size(); ++i) {
      if (fds[i].revents) on_events(*connections[i - first], fds[i].revents, now);
    }
    forget_closed();
    if (accepting && (fds[0].revents & POLLIN)) accept_new(now);
  }

  void close_all() {
    for (auto& c : connections) close_connection(*c);
    connections.clear();
    for (auto& r : ready) close_socket(r.fd);
    ready.clear();
  }
};

std::string HttpRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return "";
}

const char* reason_phrase(int code) {
  switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Request Entity Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

std::string serialize_reply(const HttpReply& reply) {
  std::string out = "HTTP/1.0 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
  if (!reply.content_type.empty()) out += "Content-Type: " + reply.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
  if (!reply.head_only) out += reply.body;
  return out;
}

HttpReply json_reply(const Json& obj, int code) {
  HttpReply reply;
  reply.status = code;
  reply.content_type = "application/json; charset=utf-8";
  reply.body = dump_compact(obj);
  return reply;
}

HttpReply error_reply(const std::string& message, int code) {
  Json obj = Json::object();
  obj["error"] = message;
  return json_reply(obj, code);
}


std::unique_ptr<HttpServer> HttpServer::bind(int port, HttpHandler handler) {
  if (port < 0 || port > 65535) return nullptr;
  ensure_winsock();
#if defined(_WIN32)
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return nullptr;
  // Without this, Windows lets a second program bind the same port.
  BOOL exclusive = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
#else
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return nullptr;
  set_cloexec(s);  // child processes must not keep our port
  // A port left in TIME_WAIT by our previous run can be bound again at once;
  // a port another program listens on still cannot.
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, SOMAXCONN) != 0) {
    close_socket(s);
    return nullptr;
  }
  socklen_t len = sizeof addr;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close_socket(s);
    return nullptr;
  }
  set_blocking(static_cast<std::intptr_t>(s), false);  // the loop accepts until there is nobody left
  return std::unique_ptr<HttpServer>(new HttpServer(s, ntohs(addr.sin_port), std::move(handler)));
}

HttpServer::HttpServer(Socket fd, int port, HttpHandler handler)
    : listen_fd_(fd), port_(port), shared_(std::make_shared<Shared>(std::move(handler))) {}

HttpServer::~HttpServer() { close_socket(listen_fd_); }

void HttpServer::serve_forever() {
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    if (stopping_ || running_) return;
    running_ = true;
  }
  Loop loop{listen_fd_, port_, shared_, {}, {}, {}};
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(state_mu_);
      if (stopping_) break;
    }
    loop.run_once();
  }
  loop.close_all();
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    running_ = false;
  }
  state_cv_.notify_all();
}

void HttpServer::shutdown() {
  std::unique_lock<std::mutex> lock(state_mu_);
  stopping_ = true;
  shared_->wake();
  state_cv_.wait(lock, [this] { return !running_; });
}

}  // namespace mirune
