// Test support: HTTP over a plain loopback socket, so that tests see exactly
// what the server sends (or that it sends nothing) and can send malformed
// requests no client library would. POSIX only (raw_http_posix.cc).
#pragma once

#include <string>
#include <vector>
#include <utility>

namespace mirune::testing {

struct RawReply {
  bool answered = false;  // false: the connection was closed with no byte sent
  std::string status_line;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  std::string header(const std::string& name) const;  // case-insensitive; "" when absent
};

// Sends `request` as is to 127.0.0.1:port and reads until the server closes.
RawReply raw_exchange(int port, const std::string& request);

// A GET / POST / other request with the server's own Host header.
RawReply http_request(int port, const std::string& method, const std::string& target,
                      const std::string& body = "", const std::string& extra_headers = "");

// The "error" text of a JSON reply; "" when it has none.
std::string error_of(const RawReply& reply);

// Whether `text` holds kana or kanji: the texts a user reads are Japanese.
bool holds_japanese(const std::string& text);

}  // namespace mirune::testing
