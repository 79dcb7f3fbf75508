// The loopback HTTP/1.0 server. One event loop (the thread that calls
// serve_forever) accepts connections, reads them and writes their replies,
// all at once with one poll and never a blocking call on a socket, so that a
// slow or idle connection costs a socket and at most one piece of its reply,
// and no thread. A whole request goes to a handler thread of its own, which
// hands its reply back to the loop and ends. A file body is read a piece at a
// time, the next one only once the socket has taken the last. Refusals (400,
// 408, 411, 413, 431), and replies to a request whose length was no number,
// are followed by a short drain so that the client reads the reply rather
// than a reset. Every socket belongs to its connection in the loop from
// accept to close; handler threads never touch one.
#include "http/http_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <thread>

#include "common/failure_text.h"
#include "http/request_reader.h"
#include "platform/file_below.h"

namespace mirune {
namespace {

using Clock = std::chrono::steady_clock;

// How long a refused connection is drained after its reply, and how much of
// it at most.
constexpr auto kDrainTime = std::chrono::milliseconds(2000);
constexpr std::size_t kDrainBytes = 64 * 1024 * 1024;
// After running out of descriptors, accepting waits this long.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);
// A file body is read this much at a time: all a connection holds of it.
constexpr std::size_t kPieceBytes = 64 * 1024;

void report_failure(const HttpRequest& req, const std::string& what) {
  std::string line = "要求を処理できませんでした（" + req.method + " " + req.target + "）：" + what;
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// The handler's reply; one that throws is reported and answered 500.
HttpReply answer(const HttpHandler& handler, const HttpRequest& req) {
  std::string what;
  try {
    return handler(req);
  } catch (const std::exception& e) {
    what = failure_text(e);
  } catch (...) {
    what = "不明な失敗";
  }
  report_failure(req, what);
  return error_reply("内部のエラーで処理できませんでした：" + what, 500);
}

// One connection, from accept to close. Closed once its socket is no longer
// valid; one waiting for or held by a handler is never closed by the loop.
struct Connection {
  enum class State {
    kReading,   // the request is arriving
    kWaiting,   // whole, waiting for a handler thread
    kHandling,  // a handler thread makes its reply
    kWriting,   // the reply is going out
    kDraining,  // the reply is out; what the client still sends is dropped
  };
  std::uint64_t id = 0;
  Socket socket;
  State state = State::kReading;
  RequestReader reader;
  Clock::time_point accepted;
  Clock::time_point deadline;  // the state's; none while waiting or handled
  std::string out;             // reply bytes in hand: the head, a body, or a piece of the file
  std::size_t written = 0;     // how many of them are out
  std::shared_ptr<OpenFile> file;    // a file body not yet read to its end
  unsigned long long file_left = 0;  // its bytes still to be read
  bool drain_after = false;    // the client may still be sending when the reply is out
  std::size_t drained = 0;
};

// A whole request waiting for a handler thread.
struct Ready {
  std::uint64_t connection;
  HttpRequest request;
};

// A handler's reply on its way back to the loop.
struct Finished {
  std::uint64_t connection;
  HttpReply reply;
};

enum class Piece { kMore, kDone, kFailed };

}  // namespace

// What the server shares with its handler threads, which may outlive it.
struct HttpServer::Shared {
  explicit Shared(HttpHandler h) : handler(std::move(h)) {}

  const HttpHandler handler;
  std::atomic<int> handlers_running{0};
  Wakeup wakeup;  // a handler's end or a stop wakes the event loop
  std::mutex finished_mu;
  std::vector<Finished> finished;  // guarded by finished_mu
};

// The event loop's state; lives on the stack of serve_forever.
struct HttpServer::Loop {
  const Socket& listener;
  int port;
  std::chrono::milliseconds reply_time;
  std::shared_ptr<Shared> shared;
  std::vector<std::unique_ptr<Connection>> connections;
  std::deque<Ready> ready;
  std::uint64_t last_id = 0;
  Clock::time_point accept_paused_until{};

  bool any_unread() const {
    return std::any_of(connections.begin(), connections.end(),
                       [](const auto& c) { return c->state == Connection::State::kReading; });
  }

  bool may_accept(Clock::time_point now) const {
    return now >= accept_paused_until && (connections.size() < MAX_CONNECTIONS || any_unread());
  }

  Connection* find(std::uint64_t id) const {
    for (const auto& c : connections) {
      if (c->id == id) return c.get();
    }
    return nullptr;
  }

  // A handler thread: the handler, then its reply handed to the loop.
  static void run_handler(std::shared_ptr<Shared> shared, std::uint64_t connection, HttpRequest req) {
    HttpReply reply;
    try {
      reply = answer(shared->handler, req);
    } catch (...) {
      reply.status = 500;  // not even the error could be put into words
    }
    {
      std::lock_guard<std::mutex> lock(shared->finished_mu);
      shared->finished.push_back({connection, std::move(reply)});
    }
    --shared->handlers_running;
    shared->wakeup.wake();
  }

  void start_handlers(Clock::time_point now) {
    while (!ready.empty() && shared->handlers_running.load() < MAX_HANDLERS) {
      Ready next = std::move(ready.front());
      ready.pop_front();
      Connection* c = find(next.connection);
      if (c == nullptr) continue;
      c->state = Connection::State::kHandling;
      ++shared->handlers_running;
      try {
        std::thread(run_handler, shared, next.connection, std::move(next.request)).detach();
      } catch (const std::exception&) {
        --shared->handlers_running;
        start_writing(*c, error_reply("いまは要求を処理できません（スレッドを作れませんでした）", 503), now);
      }
    }
  }

  void take_finished(Clock::time_point now) {
    std::vector<Finished> finished;
    {
      std::lock_guard<std::mutex> lock(shared->finished_mu);
      finished.swap(shared->finished);
    }
    for (Finished& f : finished) {
      if (Connection* c = find(f.connection)) start_writing(*c, std::move(f.reply), now);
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
      if (connections.size() >= MAX_CONNECTIONS) {
        auto oldest = connections.end();
        for (auto it = connections.begin(); it != connections.end(); ++it) {
          if ((*it)->state != Connection::State::kReading) continue;
          if (oldest == connections.end() || (*it)->accepted < (*oldest)->accepted) oldest = it;
        }
        if (oldest == connections.end()) return;  // the new connection closes unread
        connections.erase(oldest);
      }
      auto conn = std::make_unique<Connection>();
      conn->id = ++last_id;
      conn->socket = std::move(accepted.connection);
      conn->accepted = now;
      conn->deadline = now + std::chrono::seconds(REQUEST_SECONDS);
      connections.push_back(std::move(conn));
    }
  }

  void start_writing(Connection& c, HttpReply reply, Clock::time_point now) {
    c.state = Connection::State::kWriting;
    c.deadline = now + reply_time;
    c.out = reply_head(reply);
    c.written = 0;
    if (!reply.head_only) {
      if (reply.file) {
        c.file = std::move(reply.file);
        c.file_left = c.file->size();
      } else {
        c.out += reply.body;
      }
    }
    write_more(c, now);
  }

  // The file's next piece in hand, once the last is out.
  static Piece next_piece(Connection& c) {
    if (!c.file || c.file_left == 0) return Piece::kDone;
    const std::size_t wanted = static_cast<std::size_t>(std::min<unsigned long long>(kPieceBytes, c.file_left));
    c.out.resize(wanted);
    const long n = c.file->read_some(c.out.data(), wanted);
    if (n <= 0) return Piece::kFailed;
    c.out.resize(static_cast<std::size_t>(n));
    c.written = 0;
    c.file_left -= static_cast<unsigned long long>(n);
    return Piece::kMore;
  }

  // Writes what the socket takes; once all is out, closes or drains.
  void write_more(Connection& c, Clock::time_point now) {
    for (;;) {
      if (c.written == c.out.size()) {
        const Piece piece = next_piece(c);
        if (piece == Piece::kDone) break;
        if (piece == Piece::kFailed) {  // the file shrank or failed: the client sees a body cut short
          c.socket.reset();
          return;
        }
      }
      const long n = send_some(c.socket, c.out.data() + c.written, c.out.size() - c.written);
      if (n == kWouldBlock) return;
      if (n <= 0) {
        c.socket.reset();
        return;
      }
      c.written += static_cast<std::size_t>(n);
    }
    c.file.reset();
    c.out = std::string();
    if (!c.drain_after) {
      c.socket.reset();
      return;
    }
    shutdown_write(c.socket);
    c.state = Connection::State::kDraining;
    c.deadline = now + kDrainTime;
  }

  void refuse(Connection& c, const HttpReply& reply, Clock::time_point now) {
    c.drain_after = true;
    start_writing(c, reply, now);
  }

  void read_from(Connection& c, Clock::time_point now) {
    char buf[16384];
    const long n = receive_some(c.socket, buf, sizeof buf);
    if (n == kWouldBlock) return;
    if (n <= 0) {  // the client went away, or has sent all it will
      c.socket.reset();
      return;
    }
    if (c.state == Connection::State::kDraining) {
      c.drained += static_cast<std::size_t>(n);
      if (c.drained > kDrainBytes) c.socket.reset();
      return;
    }
    switch (c.reader.feed(std::string_view(buf, static_cast<std::size_t>(n)))) {
      case RequestReader::State::kNeedMore:
        return;
      case RequestReader::State::kRefused: {
        const HttpReply refusal = c.reader.refusal();
        c.reader = RequestReader();
        refuse(c, refusal, now);
        return;
      }
      case RequestReader::State::kComplete: {
        HttpRequest request = std::move(c.reader.request());
        c.reader = RequestReader();  // what it held of the request goes
        request.server_port = port;
        c.drain_after = request.bad_length;  // the body that was not read may still come
        c.state = Connection::State::kWaiting;
        c.deadline = Clock::time_point::max();
        ready.push_back({c.id, std::move(request)});
        return;
      }
    }
  }

  void on_events(Connection& c, Clock::time_point now) {
    if (c.state == Connection::State::kWriting) {
      write_more(c, now);  // also on an error: the send tells
    } else {
      read_from(c, now);
    }
  }

  void expire(Clock::time_point now) {
    for (auto& c : connections) {
      if (!c->socket.valid() || now < c->deadline) continue;
      if (c->state == Connection::State::kReading && c->reader.started()) {
        refuse(*c, error_reply("要求が時間内に届きませんでした", 408), now);
      } else {
        // An idle connection ends without a word, a slow reader is cut off.
        c->socket.reset();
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

  static unsigned wanted(const Connection& c) {
    switch (c.state) {
      case Connection::State::kReading:
      case Connection::State::kDraining:
        return kReadable;
      case Connection::State::kWriting:
        return kWritable;
      default:
        return 0;  // left alone until its reply comes
    }
  }

  // One round: wait for something to happen, then deal with it.
  void run_once() {
    Clock::time_point now = Clock::now();
    take_finished(now);
    start_handlers(now);
    expire(now);
    forget_closed();

    std::vector<PollItem> items;
    std::vector<Connection*> polled;
    items.reserve(connections.size() + 1);
    polled.reserve(connections.size());
    const bool accepting = may_accept(now);
    items.push_back({&listener, accepting ? kReadable : 0u});
    for (const auto& c : connections) {
      if (const unsigned w = wanted(*c)) {
        items.push_back({&c->socket, w});
        polled.push_back(c.get());
      }
    }
    if (poll_sockets(items, wait_millis(now), shared->wakeup) <= 0) return;
    now = Clock::now();
    for (std::size_t i = 1; i < items.size(); ++i) {
      if (items[i].ready) on_events(*polled[i - 1], now);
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

std::string reply_head(const HttpReply& reply) {
  const unsigned long long length = reply.file ? reply.file->size() : reply.body.size();
  std::string out = "HTTP/1.0 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
  if (!reply.content_type.empty()) out += "Content-Type: " + reply.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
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


std::unique_ptr<HttpServer> HttpServer::bind(int port, HttpHandler handler, std::chrono::milliseconds reply_time) {
  Socket listener = listen_loopback(port);
  if (!listener.valid()) return nullptr;
  const int bound = local_port(listener);
  if (bound == 0) return nullptr;
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(listener), bound, std::move(handler), reply_time));
}

HttpServer::HttpServer(Socket listener, int port, HttpHandler handler, std::chrono::milliseconds reply_time)
    : listener_(std::move(listener)),
      port_(port),
      reply_time_(reply_time),
      shared_(std::make_shared<Shared>(std::move(handler))) {}

HttpServer::~HttpServer() = default;

void HttpServer::serve_forever() {
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    if (stopping_ || running_) return;
    running_ = true;
  }
  Loop loop{listener_, port_, reply_time_, shared_, {}, {}, 0, {}};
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
