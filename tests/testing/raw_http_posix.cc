/*
 * Speaks HTTP/1.1 to a loopback server by hand. raw_exchange connects, sends the request bytes
 * unchanged, reads until the server closes, and splits the reply into status line, headers and
 * body; http_request only composes a request and hands it to raw_exchange. error_of and
 * holds_japanese check what a reply carries.
 */
#include "tests/testing/raw_http.h"

#include "common/json.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace mirune::testing {
namespace {

// Lower-cases ASCII letters byte by byte; the cast to unsigned char keeps tolower defined for
// bytes above 127.
std::string lowered(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

// Returns the first match, so a header sent twice yields its first value.
std::string RawReply::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (lowered(k) == lowered(name)) return v;
  }
  return "";
}

RawReply raw_exchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  // A bound on a hang only: some replies wait for a person's answer in a
  // dialog, and a loaded machine is slow to give it.
  timeval tv{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect to port " + std::to_string(port) + ": " + std::strerror(errno));
  }
  // A failed send ends sending but not the exchange: the reply is still read afterwards.
  for (size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may refuse early and close
    sent += static_cast<size_t>(n);
  }
  std::string data;
  char buf[65536];
  // Reads until end of stream, an error, or the 120-second receive timeout; each of these simply
  // ends the reply.
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);

  RawReply reply;
  const size_t head_end = data.find("\r\n\r\n");
  // Without a blank line after the head, the reply counts as unanswered even when some bytes
  // arrived.
  if (data.empty() || head_end == std::string::npos) return reply;
  reply.answered = true;
  reply.body = data.substr(head_end + 4);
  std::string head = data.substr(0, head_end);
  size_t start = 0;
  // Walks the head line by line. After the last line, start becomes head.size() + 2, which ends
  // the loop.
  for (bool first = true; start <= head.size(); first = false) {
    size_t end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(start, end - start);
    start = end + 2;
    if (first) {
      reply.status_line = line;
      // The code is read from bytes 9 to 11, as in "HTTP/1.1 200 OK". A status line of 12 bytes or
      // fewer leaves status at 0.
      if (line.size() > 12) reply.status = std::stoi(line.substr(9, 3));
      continue;
    }
    const size_t colon = line.find(':');
    // Lines without a colon are skipped. Spaces after the colon are dropped, but trailing spaces
    // of the value are kept.
    if (colon == std::string::npos) continue;
    size_t v = colon + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    reply.headers.emplace_back(line.substr(0, colon), line.substr(v));
  }
  return reply;
}

RawReply http_request(int port, const std::string& method, const std::string& target, const std::string& body,
                      const std::string& extra_headers) {
  // extra_headers is inserted unchanged, so each of its lines must end in \r\n.
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                    extra_headers;
  // Content-Length is sent whenever there is a body and for every POST, so an empty POST carries
  // "Content-Length: 0". Connection: close lets the server end the connection, which raw_exchange
  // waits for.
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "Connection: close\r\n\r\n" + body;
  return raw_exchange(port, req);
}

std::string error_of(const RawReply& reply) {
  // Gives the error member only when the body, as outside_object returns it, is an object whose
  // "error" is a string; anything else gives "".
  const Json body = outside_object(reply.body);
  return body.is_object() && body.contains("error") && body["error"].is_string() ? body["error"].get<std::string>()
                                                                                  : "";
}

// Looks for lead bytes of three-byte UTF-8 characters. 0xE3 followed by 0x81–0x83 covers hiragana
// and katakana, and leads 0xE4–0xE9 cover U+4000–U+9FFF, where the common kanji lie. A lead byte
// must have two bytes after it, so a lead in the last two bytes is not examined.
bool holds_japanese(const std::string& text) {
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]), next = static_cast<unsigned char>(text[i + 1]);
    if ((lead == 0xE3 && next >= 0x81 && next <= 0x83) || (lead >= 0xE4 && lead <= 0xE9)) return true;
  }
  return false;
}

}  // namespace mirune::testing
