// A small HTTP/1.0 server for the loopback address, one request per
// connection, then the connection is closed. One event loop accepts, reads
// and writes every connection without a thread of its own, at most
// MAX_CONNECTIONS at once; a request that has not arrived whole within
// REQUEST_SECONDS is answered 408. A whole request goes to a handler thread,
// at most MAX_HANDLERS at once (the rest wait in order); the handler returns
// its reply and its thread is free at once: the loop writes the reply as the
// client takes it, a file body a piece at a time from the open file, and a
// client that has not taken the whole reply within REPLY_SECONDS is cut off.
// The handler sees the target exactly as received. A handler that throws is
// answered 500 with its failure (also reported on stderr); the server goes
// on. The server object may be destroyed while handler threads still run:
// they share what they need with it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "platform/socket.h"

namespace mirune {

class OpenFile;  // platform/file_below.h

struct HttpRequest {
  std::string method;   // "GET", "POST", "HEAD", ...
  std::string target;   // raw target: path and query, not percent-decoded
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;     // exactly Content-Length bytes (empty when absent)
  bool bad_length = false;  // Content-Length was not a whole number: no body was read
  int server_port = 0;      // the port the server is bound to

  // The value of the first header called `name` (lower case), or "".
  std::string header(const std::string& name) const;
};

struct HttpReply {
  int status = 200;
  std::string content_type;  // empty: no Content-Type header
  std::string body;
  // When set, the body is this file's content instead, read a piece at a
  // time while it is sent (shared so that a reply stays copyable; only the
  // server reads it). Its size when opened is the Content-Length.
  std::shared_ptr<OpenFile> file;
  bool head_only = false;    // send the headers of the reply without its body
};

// The JSON reply: compact JSON with ", " and ": ", application/json; charset=utf-8.
HttpReply json_reply(const Json& obj, int code = 200);

// {"error": message} with `code`.
HttpReply error_reply(const std::string& message, int code);

using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

// The largest request body the server reads (1 MiB).
inline constexpr std::size_t MAX_BODY = 1 << 20;

// Connections held at once (being read, waiting, being handled or being
// written); beyond it the longest-waiting unread connection gives way to a new
// one, and while none is unread new ones wait to be accepted.
inline constexpr int MAX_CONNECTIONS = 256;

// Handlers running at once; further whole requests wait in arrival order.
inline constexpr int MAX_HANDLERS = 32;

// How long a connection may take to send its whole request.
inline constexpr int REQUEST_SECONDS = 5;

// How long a client may take to read a whole reply; a slower one is cut off
// and its connection closed. One deadline whatever the size: the largest
// files served (pictures of some megabytes) take a fraction of a second over
// the loopback, so only a client that hardly reads meets it.
inline constexpr int REPLY_SECONDS = 60;

// The status line's reason phrase for `code` ("OK", "Not Found", ...).
const char* reason_phrase(int code);

// The status line and headers of a reply as sent, the blank line included;
// Content-Length is the body's size, or the file's.
std::string reply_head(const HttpReply& reply);

class HttpServer {
 public:
  // Binds 127.0.0.1:port (0: the system chooses); nothing when it cannot.
  // `reply_time` is the deadline for a whole reply (tests shorten it).
  static std::unique_ptr<HttpServer> bind(int port, HttpHandler handler,
                                          std::chrono::milliseconds reply_time = std::chrono::seconds(REPLY_SECONDS));
  ~HttpServer();

  int port() const { return port_; }

  // The accept loop; returns after shutdown().
  void serve_forever();

  // Asks the accept loop to stop and returns once it has stopped. Must be
  // called from another thread than the loop's.
  void shutdown();

 private:
  struct Shared;
  struct Loop;
  HttpServer(Socket listener, int port, HttpHandler handler, std::chrono::milliseconds reply_time);

  Socket listener_;
  int port_;
  std::chrono::milliseconds reply_time_;
  std::shared_ptr<Shared> shared_;  // also held by every handler thread
  std::mutex state_mu_;
  std::condition_variable state_cv_;
  bool stopping_ = false;  // guarded by state_mu_; never goes back to false
  bool running_ = false;   // guarded by state_mu_
};

}  // namespace mirune
