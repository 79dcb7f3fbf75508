// A small HTTP/1.0 server for the loopback address: one background thread per
// connection, one request per connection, then the connection is closed. The
// handler sees the request target exactly as received. A handler that throws
// ends its request without a reply (the connection is closed and the failure
// reported on stderr); the server goes on.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace mirune {

struct HttpRequest {
  std::string method;   // "GET", "POST", "HEAD", ...
  std::string target;   // raw target: path and query, not percent-decoded
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;     // exactly Content-Length bytes (empty when absent)

  // The value of the first header called `name` (lower case), or "".
  std::string header(const std::string& name) const;
};

struct HttpReply {
  int status = 200;
  std::string content_type;  // empty: no Content-Type header
  std::string body;
  bool head_only = false;    // send the headers of the reply without its body
};

// The JSON reply: compact JSON with ", " and ": ", application/json; charset=utf-8.
HttpReply json_reply(const Json& obj, int code = 200);

// {"error": message} with `code`.
HttpReply error_reply(const std::string& message, int code);

using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

class HttpServer {
 public:
  // Binds 127.0.0.1:port (0: the system chooses); nothing when it cannot.
  static std::unique_ptr<HttpServer> bind(int port, HttpHandler handler);
  ~HttpServer();

  int port() const { return port_; }

  // The accept loop; returns after shutdown().
  void serve_forever();

  // Asks the accept loop to stop and returns once it has stopped. Must be
  // called from another thread than the loop's.
  void shutdown();

 private:
  HttpServer(int fd, int port, HttpHandler handler);
  void handle_connection(int fd);

  int listen_fd_;
  int port_;
  HttpHandler handler_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> running_{false};
  int wake_fds_[2] = {-1, -1};
};

}  // namespace mirune
