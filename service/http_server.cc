// The loopback HTTP/1.0 server. One request per connection: read the head,
// read exactly Content-Length bytes, call the handler, write the reply, close.
// POSIX sockets, with a thin winsock branch for Windows.
#include "service/http_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include "common/text.h"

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

constexpr std::size_t kMaxHead = 64 * 1024;
// How long a refused body is drained before the connection is closed, so
// that the client reads the reply instead of a reset.
constexpr int kDrainMillis = 2000;
constexpr std::size_t kDrainBytes = 64 * 1024 * 1024;

#if defined(_WIN32)
using RawSocket = SOCKET;
constexpr std::intptr_t kNoSocket = static_cast<std::intptr_t>(INVALID_SOCKET);
void close_socket(std::intptr_t s) { ::closesocket(static_cast<SOCKET>(s)); }
int last_error() { return WSAGetLastError(); }
bool interrupted(int err) { return err == WSAEINTR; }
constexpr int kSendFlags = 0;

void ensure_winsock() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)ready;
}
#else
using RawSocket = int;
constexpr std::intptr_t kNoSocket = -1;
void close_socket(std::intptr_t s) { ::close(static_cast<int>(s)); }
int last_error() { return errno; }
bool interrupted(int err) { return err == EINTR; }
#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;  // SO_NOSIGPIPE is set on each socket instead
#endif
void ensure_winsock() {}

void set_cloexec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }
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

bool send_all(std::intptr_t s, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const long n = ::send(raw(s), data.data() + sent,
                          static_cast<int>(std::min<std::size_t>(data.size() - sent, 1 << 20)), kSendFlags);
    if (n < 0 && interrupted(last_error())) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads and drops what the client still sends, for a short while, after our
// side has finished writing.
void drain(std::intptr_t s) {
#if defined(_WIN32)
  ::shutdown(raw(s), SD_SEND);
  DWORD timeout = kDrainMillis;
  ::setsockopt(raw(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
#else
  ::shutdown(raw(s), SHUT_WR);
  timeval tv{kDrainMillis / 1000, (kDrainMillis % 1000) * 1000};
  ::setsockopt(raw(s), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMillis);
  char buf[16384];
  std::size_t total = 0;
  while (total < kDrainBytes && std::chrono::steady_clock::now() < deadline) {
    const long n = receive(s, buf, sizeof buf);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
}

// "Content-Length" as a whole number: optional blanks and '+', then digits.
bool parse_length(const std::string& text, std::size_t* out) {
  const std::string t = trim(text);
  std::size_t i = (!t.empty() && t[0] == '+') ? 1 : 0;
  if (i >= t.size()) return false;
  std::size_t value = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    if (value > (SIZE_MAX - 9) / 10) value = SIZE_MAX / 2;  // saturate: far above MAX_BODY anyway
    else value = value * 10 + static_cast<std::size_t>(t[i] - '0');
  }
  *out = value;
  return true;
}

std::string strip_blanks(std::string_view v) {
  std::size_t b = 0, e = v.size();
  while (b < e && (v[b] == ' ' || v[b] == '\t')) ++b;
  while (e > b && (v[e - 1] == ' ' || v[e - 1] == '\t' || v[e - 1] == '\r')) --e;
  return std::string(v.substr(b, e - b));
}

// Parses the head (request line and headers, without the blank line).
bool parse_head(std::string_view head, HttpRequest* req) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start <= head.size();) {
    std::size_t end = head.find('\n', start);
    if (end == std::string_view::npos) end = head.size();
    std::string line(head.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  if (lines.empty()) return false;
  std::vector<std::string> words;
  for (std::size_t start = 0; start < lines[0].size();) {
    std::size_t end = lines[0].find(' ', start);
    if (end == std::string::npos) end = lines[0].size();
    if (end > start) words.push_back(lines[0].substr(start, end - start));
    start = end + 1;
  }
  if (words.size() != 3 || words[2].rfind("HTTP/", 0) != 0) return false;
  req->method = words[0];
  req->target = words[1];
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    if ((line[0] == ' ' || line[0] == '\t') && !req->headers.empty()) {
      req->headers.back().second += " " + strip_blanks(line);
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    req->headers.emplace_back(std::move(name), strip_blanks(std::string_view(line).substr(colon + 1)));
  }
  return true;
}

// Reads up to the blank line that ends the head; what came after it is left
// in `rest`. False when the client went away or the head is too long.
bool read_head(std::intptr_t s, std::string* head, std::string* rest) {
  std::string buf;
  char chunk[8192];
  std::size_t scanned = 0;
  for (;;) {
    for (std::size_t i = scanned; i < buf.size(); ++i) {
      if (buf[i] != '\n') continue;
      const bool crlf_end = i >= 3 && buf.compare(i - 3, 4, "\r\n\r\n") == 0;
      const bool lf_end = i >= 1 && buf[i - 1] == '\n';
      if (crlf_end || lf_end) {
        const std::size_t head_end = crlf_end ? i - 3 : i - 1;
        *head = buf.substr(0, head_end);
        *rest = buf.substr(i + 1);
        return true;
      }
    }
    scanned = buf.size();
    if (buf.size() > kMaxHead) return false;
    const long n = receive(s, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
}

void report_failure(const HttpRequest& req, const std::string& what) {
  std::string line = "要求を処理できませんでした（" + req.method + " " + req.target + "）：" + what;
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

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
    case 413: return "Request Entity Too Large";
    case 429: return "Too Many Requests";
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
  return std::unique_ptr<HttpServer>(new HttpServer(s, ntohs(addr.sin_port), std::move(handler)));
}

HttpServer::HttpServer(Socket fd, int port, HttpHandler handler)
    : listen_fd_(fd), port_(port), handler_(std::make_shared<const HttpHandler>(std::move(handler))) {
#if !defined(_WIN32)
  if (::pipe(wake_fds_) == 0) {
    set_cloexec(wake_fds_[0]);
    set_cloexec(wake_fds_[1]);
  }
#endif
}

HttpServer::~HttpServer() {
  close_socket(listen_fd_);
#if !defined(_WIN32)
  for (int fd : wake_fds_) {
    if (fd >= 0) ::close(fd);
  }
#endif
}

bool HttpServer::wait_for_connection() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(state_mu_);
      if (stopping_) return false;
    }
#if defined(_WIN32)
    // No pipe to wake WSAPoll: look at the stop flag a few times a second.
    WSAPOLLFD pfd{raw(listen_fd_), POLLRDNORM, 0};
    const int n = ::WSAPoll(&pfd, 1, 200);
    if (n > 0) return true;
#else
    pollfd fds[2] = {{static_cast<int>(listen_fd_), POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    const int n = ::poll(fds, wake_fds_[0] >= 0 ? 2 : 1, wake_fds_[0] >= 0 ? -1 : 200);
    if (n > 0 && (fds[0].revents & POLLIN)) return true;
#endif
  }
}

void HttpServer::serve_forever() {
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    if (stopping_ || running_) return;
    running_ = true;
  }
  while (wait_for_connection()) {
#if defined(_WIN32)
    const SOCKET c = ::accept(raw(listen_fd_), nullptr, nullptr);
    if (c == INVALID_SOCKET) continue;
#else
#if defined(__linux__)
    const int c = ::accept4(static_cast<int>(listen_fd_), nullptr, nullptr, SOCK_CLOEXEC);
#else
    const int c = ::accept(static_cast<int>(listen_fd_), nullptr, nullptr);
    if (c >= 0) set_cloexec(c);
#endif
    if (c < 0) {
      // Out of descriptors: give the connection threads a moment to finish.
      if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
#if defined(SO_NOSIGPIPE)
    int one = 1;
    ::setsockopt(c, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
#endif
    try {
      std::thread(&HttpServer::handle_connection, static_cast<Socket>(c), port_, handler_).detach();
    } catch (const std::exception&) {
      close_socket(c);  // no thread to be had: this connection is dropped
    }
  }
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    running_ = false;
  }
  state_cv_.notify_all();
}

void HttpServer::shutdown() {
  std::unique_lock<std::mutex> lock(state_mu_);
  stopping_ = true;
#if !defined(_WIN32)
  if (wake_fds_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(wake_fds_[1], &byte, 1);
  }
#endif
  state_cv_.wait(lock, [this] { return !running_; });
}

void HttpServer::handle_connection(Socket fd, int port, std::shared_ptr<const HttpHandler> handler) {
  HttpRequest req;
  req.server_port = port;
  std::string head, rest;
  if (!read_head(fd, &head, &rest)) {
    close_socket(fd);
    return;
  }
  if (!parse_head(head, &req)) {
    send_all(fd, serialize_reply(error_reply("要求の形が正しくありません", 400)));
    drain(fd);
    close_socket(fd);
    return;
  }
  if (const std::string length = req.header("content-length"); !length.empty() || !rest.empty()) {
    std::size_t n = 0;
    if (length.empty()) {
      n = 0;
    } else if (!parse_length(length, &n)) {
      req.bad_length = true;
    }
    if (!req.bad_length && n > MAX_BODY) {
      send_all(fd, serialize_reply(error_reply("送られたデータが大きすぎます（1 MiB まで）", 413)));
      drain(fd);
      close_socket(fd);
      return;
    }
    if (!req.bad_length) {
      req.body = rest.substr(0, std::min(n, rest.size()));
      char chunk[16384];
      while (req.body.size() < n) {
        const long got = receive(fd, chunk, std::min(sizeof chunk, n - req.body.size()));
        if (got <= 0) {  // the client went away before its body was complete
          close_socket(fd);
          return;
        }
        req.body.append(chunk, static_cast<std::size_t>(got));
      }
    }
  }
  HttpReply reply;
  try {
    reply = (*handler)(req);
  } catch (const std::exception& e) {
    report_failure(req, e.what());
    close_socket(fd);
    return;
  } catch (...) {
    report_failure(req, "不明な失敗");
    close_socket(fd);
    return;
  }
  send_all(fd, serialize_reply(reply));
  if (req.bad_length) drain(fd);
  close_socket(fd);
}

}  // namespace mirune
