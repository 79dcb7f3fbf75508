// The loopback HTTP/1.0 server. One event loop (the thread that calls
// serve_forever) accepts connections and reads them, all at once with one
// poll, so that a slow or idle connection costs a socket and no thread. A
// whole request goes to a handler thread of its own; the handler's reply is
// written on that thread, the connection then closed. Refusals (400, 408,
// 411, 413, 431) are written by the loop itself, followed by a short drain so
// that the client reads the reply rather than a reset. Every socket is owned
// by exactly one place at a time (a connection, the queue, a handler thread)
// and closes when that place lets it go.
#include "service/http_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <thread>

#include "service/request_reader.h"

namespace mirune {
namespace {

using Clock = std::chrono::steady_clock;

// How long a refused connection is drained after its reply, and how much of
// it at most.
constexpr auto kDrainTime = std::chrono::milliseconds(2000);
constexpr std::size_t kDrainBytes = 64 * 1024 * 1024;
// How long a handler thread may be stuck writing to a client that reads nothing.
constexpr auto kSendTime = std::chrono::seconds(10);
// After running out of descriptors, accepting waits this long.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);

bool send_all(const Socket& s, const std::string& data) {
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
void drain_blocking(const Socket& s) {
  shutdown_write(s);
  const auto deadline = Clock::now() + kDrainTime;
  char buf[16384];
  std::size_t total = 0;
  while (total < kDrainBytes && Clock::now() < deadline) {
    const long n = receive_some(s, buf, sizeof buf);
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
// written and then drained. Closed once its socket is no longer valid.
struct Connection {
  Socket socket;
  RequestReader reader;
  Clock::time_point accepted;
  Clock::time_point deadline;
  std::string out;        // reply bytes still to be written
  bool draining = false;  // the reply is out; what still comes is dropped
  std::size_t drained = 0;
};

// A whole request waiting for a handler thread.
struct Ready {
  Socket socket;
  HttpRequest request;
};

}  // namespace

// What the server shares with its handler threads, which may outlive it.
struct HttpServer::Shared {
  explicit Shared(HttpHandler h) : handler(std::move(h)) {}

  const HttpHandler handler;
  std::atomic<int> handlers_running{0};
  Wakeup wakeup;  // a handler's end or a stop wakes the event loop
};

// The event loop's state; lives on the stack of serve_forever.
struct HttpServer::Loop {
  const Socket& listener;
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

  // A handler thread: the handler, its reply, then the connection closes.
  static void run_handler(std::shared_ptr<Shared> shared, Socket socket, HttpRequest req) {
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
      send_all(socket, serialize_reply(reply));
      if (req.bad_length) drain_blocking(socket);
    }
    socket.reset();  // closed before the loop hears that a place is free
    --shared->handlers_running;
    shared->wakeup.wake();
  }

  void start_handlers() {
    while (!ready.empty() && shared->handlers_running.load() < MAX_HANDLERS) {
      Ready next = std::move(ready.front());
      ready.pop_front();
      ++shared->handlers_running;
      try {
        std::thread(run_handler, shared, std::move(next.socket), std::move(next.request)).detach();
      } catch (const std::exception&) {
        --shared->handlers_running;  // no thread to be had: this request is dropped, its socket closed
      }
    }
  }

  // A new connection; when all places are taken, the one that has waited
  // longest without sending its request gives way.
  void accept_new(Clock::time_point now) {
    for (int i = 0; i < 64; ++i) {
      Accepted accepted = accept_connection(listener);
      if (!accepted.connection.valid()) {
        if (accepted.out_of_descriptors) accept_paused_until = now + kAcceptPause;
        return;
      }
      if (held() >= MAX_CONNECTIONS) {
        auto oldest = std::min_element(connections.begin(), connections.end(),
                                       [](const auto& a, const auto& b) { return a->accepted < b->accepted; });
        if (oldest == connections.end()) return;  // the new connection closes unread
        connections.erase(oldest);
      }
      auto conn = std::make_unique<Connection>();
      conn->socket = std::move(accepted.connection);
      conn->accepted = now;
      conn->deadline = now + std::chrono::seconds(REQUEST_SECONDS);
      connections.push_back(std::move(conn));
    }
  }

  // Writes what it can of the reply; once all is out, only drains.
  void write_reply(Connection& c, Clock::time_point now) {
    while (!c.out.empty()) {
      const long n = send_some(c.socket, c.out.data(), c.out.size());
      if (n == kWouldBlock) return;
      if (n <= 0) {
        c.socket.reset();
        return;
      }
      c.out.erase(0, static_cast<std::size_t>(n));
    }
    shutdown_write(c.socket);
    c.draining = true;
    c.deadline = now + kDrainTime;
  }

  void refuse(Connection& c, const HttpReply& reply, Clock::time_point now) {
    c.out = serialize_reply(reply);
    write_reply(c, now);
  }

  void read_from(Connection& c, Clock::time_point now) {
    char buf[16384];
    const long n = receive_some(c.socket, buf, sizeof buf);
    if (n == kWouldBlock) return;
    if (n <= 0) {  // the client went away, or has sent all it will
      c.socket.reset();
      return;
    }
    if (c.draining) {
      c.drained += static_cast<std::size_t>(n);
      if (c.drained > kDrainBytes) c.socket.reset();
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
        set_blocking(c.socket, true);
        set_io_timeouts(c.socket, kSendTime, kDrainTime);
        c.reader.request().server_port = port;
        ready.push_back({std::move(c.socket), std::move(c.reader.request())});
        return;
    }
  }

  void on_events(Connection& c, unsigned events, Clock::time_point now) {
    if ((events & kWritable) && !c.out.empty()) write_reply(c, now);
    if (c.socket.valid() && (events & kReadable)) read_from(c, now);
  }

  void expire(Clock::time_point now) {
    for (auto& c : connections) {
      if (!c->socket.valid() || now < c->deadline) continue;
      if (c->draining || !c->out.empty() || !c->reader.started()) {
        c->socket.reset();  // an idle connection ends without a word
      } else {
        refuse(*c, error_reply("要求が時間内に届きませんでした", 408), now);
        if (!c->out.empty()) c->deadline = now + kDrainTime;
      }
    }
  }

  void forget_closed() {
    connections.erase(std::remove_if(connections.begin(), connections.end(),
                                     [](const auto& c) { return !c->socket.valid(); }),
                      connections.end());
  }

  // Milliseconds until the next deadline; -1 for none.
  int wait_millis(Clock::time_point now) const {
    Clock::time_point next = Clock::time_point::max();
    for (const auto& c : connections) next = std::min(next, c->deadline);
    if (accept_paused_until > now) next = std::min(next, accept_paused_until);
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

    std::vector<PollItem> items;
    items.reserve(connections.size() + 1);
    const bool accepting = may_accept(now);
    items.push_back({&listener, accepting ? kReadable : 0u});
    for (const auto& c : connections) items.push_back({&c->socket, c->out.empty() ? kReadable : kWritable});
    if (poll_sockets(items, wait_millis(now), shared->wakeup) <= 0) return;
    now = Clock::now();
    for (std::size_t i = 1; i < items.size(); ++i) {
      if (items[i].ready) on_events(*connections[i - 1], items[i].ready, now);
    }
    forget_closed();
    if (accepting && (items[0].ready & kReadable)) accept_new(now);
  }

  void close_all() {
    connections.clear();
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
  Socket listener = listen_loopback(port);
  if (!listener.valid()) return nullptr;
  const int bound = local_port(listener);
  if (bound == 0) return nullptr;
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(listener), bound, std::move(handler)));
}

HttpServer::HttpServer(Socket listener, int port, HttpHandler handler)
    : listener_(std::move(listener)), port_(port), shared_(std::make_shared<Shared>(std::move(handler))) {}

HttpServer::~HttpServer() = default;

void HttpServer::serve_forever() {
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    if (stopping_ || running_) return;
    running_ = true;
  }
  Loop loop{listener_, port_, shared_, {}, {}, {}};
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
  shared_->wakeup.wake();
  state_cv_.wait(lock, [this] { return !running_; });
}

}  // namespace mirune
