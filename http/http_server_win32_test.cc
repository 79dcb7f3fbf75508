// The loopback HTTP server's winsock branch: replies over loopback, an
// exclusive port, and a listening socket that no child tool inherits. Built
// for Windows only.
#include "http/http_server.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/env.h"
#include "platform/process.h"

namespace mirune {
namespace {

// Every wait of these tests is bounded, so that a server that stops answering
// fails the case that met it, with what it had seen, instead of hanging the
// whole program until CTest's limit. Room for a machine four times slower.
constexpr DWORD kWaitMillis = 60000;

// Sends `request` to 127.0.0.1:port and reads the reply until the server
// closes the connection; "" when no connection could be made.
std::string exchange(int port, const std::string& request) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&kWaitMillis), sizeof kWaitMillis);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&kWaitMillis), sizeof kWaitMillis);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    for (size_t sent = 0; sent < request.size();) {
      const int n = ::send(s, request.data() + sent, static_cast<int>(request.size() - sent), 0);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    char buffer[4096];
    int n;
    while ((n = ::recv(s, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
    if (n < 0) {
      ADD_FAILURE() << "the reply to \"" << request.substr(0, request.find('\r')) << "\" stopped after "
                    << reply.size() << " bytes (Winsock error " << WSAGetLastError() << "): " << reply.substr(0, 200);
    }
  }
  ::closesocket(s);
  return reply;
}

std::string body_of(const std::string& reply) {
  const size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

// A server on `port` (0: the system chooses), its accept loop on a thread of its own.
class Served {
 public:
  explicit Served(int port = 0)
      : server_(HttpServer::bind(port, [](const HttpRequest& r) {
          Json seen = Json::object();
          seen["target"] = r.target;
          seen["length"] = r.body.size();
          return json_reply(seen);
        })) {
    if (!server_) throw std::runtime_error("cannot bind");
    loop_ = std::thread([this] { server_->serve_forever(); });
  }
  // A loop that does not stop ends the program with a word: it cannot be joined.
  ~Served() {
    auto stopped = std::async(std::launch::async, [this] { server_->shutdown(); });
    if (stopped.wait_for(std::chrono::milliseconds(kWaitMillis)) != std::future_status::ready) {
      std::fprintf(stderr, "the server's event loop did not stop within %lu s of shutdown()\n", kWaitMillis / 1000);
      std::fflush(stderr);
      std::_Exit(3);
    }
    loop_.join();
  }
  int port() const { return server_->port(); }

 private:
  std::unique_ptr<HttpServer> server_;
  std::thread loop_;
};

TEST(HttpServerWin32, AnswersOverLoopback) {
  Served served;
  const std::string get = exchange(served.port(), "GET /a%20b?x=1 HTTP/1.0\r\nHost: h\r\n\r\n");
  EXPECT_EQ(get.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << get;
  EXPECT_EQ(body_of(get), R"({"target": "/a%20b?x=1", "length": 0})");
  const std::string post = exchange(
      served.port(), "POST /p HTTP/1.0\r\nHost: h\r\nContent-Length: 300000\r\n\r\n" + std::string(300000, 'x'));
  EXPECT_EQ(body_of(post), R"({"target": "/p", "length": 300000})");
}

TEST(HttpServerWin32, APortInUseIsNotBoundTwice) {
  Served served;
  EXPECT_EQ(HttpServer::bind(served.port(), [](const HttpRequest&) { return HttpReply{}; }), nullptr);
}

TEST(HttpServerWin32, NoChildToolKeepsThePortAfterTheServerEnds) {
  int port = 0;
  std::future<ProcessResult> child;
  {
    Served served;
    port = served.port();
    child = std::async(std::launch::async, [] {
      ProcessOptions options;
      options.argv = {MIRUNE_WIN_STANDIN, "sleep", "3"};
      options.timeout_seconds = 30;
      options.creation_flags = hidden_window();
      return run_process(options);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  Served again(port);
  EXPECT_EQ(again.port(), port);
  EXPECT_EQ(child.get().exit_code, 0);
}

}  // namespace
}  // namespace mirune
