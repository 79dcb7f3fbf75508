// Assembles one HTTP request from the bytes of a connection as they arrive,
// without a socket: the server's event loop feeds it, and it says when the
// request is whole or why it is refused. The head may be 64 KiB long; the
// body is exactly Content-Length bytes (at most MAX_BODY); a body sent in
// chunks is refused, never read as empty. Not thread-safe: one per connection.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "http/http_server.h"

namespace mirune {

// The longest head (request line and headers, without the blank line) read.
inline constexpr std::size_t MAX_HEAD = 64 * 1024;

class RequestReader {
 public:
  enum class State {
    kNeedMore,  // the request has not arrived whole yet
    kComplete,  // request() holds it; later bytes are ignored
    kRefused,   // refusal() holds the reply; nothing of the request is handed on
  };

  // Takes the next bytes of the connection; returns the state after them.
  State feed(std::string_view bytes);

  State state() const { return state_; }
  HttpRequest& request() { return request_; }
  const HttpReply& refusal() const { return refusal_; }
  // True once any byte has arrived.
  bool started() const { return !buffer_.empty() || state_ != State::kNeedMore; }

 private:
  State refuse(int code, const std::string& message);
  State on_head(std::size_t head_end, std::size_t body_start);
  State take_body();

  State state_ = State::kNeedMore;
  std::string buffer_;
  std::size_t scanned_ = 0;                  // where the search for the blank line goes on
  std::size_t body_start_ = std::string::npos;  // set once the head is whole
  std::size_t body_length_ = 0;
  HttpRequest request_;
  HttpReply refusal_;
};

}  // namespace mirune
