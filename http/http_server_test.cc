/*
 * Exercises HttpServer end to end over real loopback sockets. Each test binds a server on a
 * system-chosen port through Served, which runs serve_forever on a thread of its own and stops it
 * in its destructor. Requests go out either as exact bytes through raw_exchange or through
 * http_request. Reader keeps a connection open and reads the reply only when told, so a test can
 * stall a client in the middle of a reply. FileServed writes a large file to a temporary directory
 * and serves it for /big from the open file, to check piecewise writing, the reply deadline, and
 * that slow readers take no handler thread.
 */
#include "http/http_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/file_below.h"
#include "platform/process.h"
#include "tests/testing/raw_http.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

using mirune::testing::http_request;
using mirune::testing::raw_exchange;
using mirune::testing::RawReply;

// A server on a system-chosen port, its accept loop on a thread of its own.
class Served {
 public:
  explicit Served(HttpHandler handler, std::chrono::milliseconds reply_time = std::chrono::seconds(REPLY_SECONDS))
      : server_(HttpServer::bind(0, std::move(handler), reply_time)) {
    if (!server_) throw std::runtime_error("cannot bind");
    // The loop thread captures this, so a Served must stay where it was made for as long as the
    // loop runs.
    loop_ = std::thread([this] { server_->serve_forever(); });
  }
  ~Served() {
    // shutdown must come before join: serve_forever returns only after shutdown, so joining first
    // would wait forever.
    server_->shutdown();
    loop_.join();
  }
  int port() const { return server_->port(); }
  HttpServer& server() { return *server_; }

 private:
  std::unique_ptr<HttpServer> server_;
  std::thread loop_;
};

// Echoes what the handler saw, as JSON.
HttpReply echo(const HttpRequest& r) {
  // The throw lets tests reach the 500 path; "kaputt" is the text the reply body and stderr must
  // both carry.
  if (r.target == "/boom") throw std::runtime_error("kaputt");
  Json seen = Json::object();
  seen["method"] = r.method;
  seen["target"] = r.target;
  seen["body"] = r.body;
  seen["bad_length"] = r.bad_length;
  // Looked up in lower case because the reader lower-cases header names, whatever case the client
  // sent.
  seen["host"] = r.header("host");
  seen["port"] = r.server_port;
  return json_reply(seen);
}

TEST(HttpServer, JsonReplyIsCompactUtf8WithByteLength) {
  Served s([](const HttpRequest&) {
    // Non-ASCII keys and values make the body's byte count differ from its character count, so the
    // Content-Length check below shows that the length counts UTF-8 bytes.
    return json_reply(Json::parse(R"({"名前": "ミルネ", "n": [1, 2.5], "o": {}})"), 201);
  });
  const RawReply r = http_request(s.port(), "GET", "/");
  EXPECT_EQ(r.status_line, "HTTP/1.0 201 Created");
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.body, R"({"名前": "ミルネ", "n": [1, 2.5], "o": {}})");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
}

TEST(HttpServer, RequestSeenExactlyAsSent) {
  Served s(echo);
  // The target keeps %20, ".." and %2F as sent. Bare line feeds end the head too. Bytes past
  // Content-Length are dropped ("abcdef" with length 3 gives "abc"). A lower-case name with blanks
  // and '+' around the value is accepted. "2x" and "-1" set bad_length and read no body, yet the
  // handler is still called.
  const struct {
    std::string raw, target, body;
    bool bad_length;
  } cases[] = {
      {"GET /a%20b/../?x=1&y=%2F HTTP/1.1\r\nHost: h\r\n\r\n", "/a%20b/../?x=1&y=%2F", "", false},
      {"POST /p HTTP/1.0\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", "/p", "hello", false},
      {"POST /p HTTP/1.0\nHost: h\nContent-Length: 3\n\nabcdef", "/p", "abc", false},  // bare line feeds
      {"POST /p HTTP/1.0\r\nHost: h\r\ncontent-length:  +2 \r\n\r\nxyz", "/p", "xy", false},
      {"POST /p HTTP/1.0\r\nHost: h\r\nContent-Length: 2x\r\n\r\nxy", "/p", "", true},
      {"POST /p HTTP/1.0\r\nHost: h\r\nContent-Length: -1\r\n\r\n", "/p", "", true},
  };
  for (const auto& c : cases) {
    const RawReply r = raw_exchange(s.port(), c.raw);
    ASSERT_TRUE(r.answered) << c.raw;
    const Json seen = Json::parse(r.body);
    EXPECT_EQ(seen["target"], c.target) << c.raw;
    EXPECT_EQ(seen["body"], c.body) << c.raw;
    EXPECT_EQ(seen["bad_length"], c.bad_length) << c.raw;
    EXPECT_EQ(seen["host"], "h");
    // server_port is filled in by the server from its own binding, not from the Host header.
    EXPECT_EQ(seen["port"], s.port());
  }
}

TEST(HttpServer, BodyArrivingInPiecesIsReadWhole) {
  Served s(echo);
  // Far more than one read of the socket brings.
  const std::string body(300000, 'b');
  const std::string head = "POST /p HTTP/1.0\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n";
  // 300000 bytes sent at once arrive over many reads, so the reader must keep appending until
  // Content-Length bytes are there.
  const RawReply r = raw_exchange(s.port(), head + body);
  ASSERT_TRUE(r.answered);
  EXPECT_EQ(Json::parse(r.body)["body"].get<std::string>().size(), body.size());
}

TEST(HttpServer, AThrowingHandlerIsAnswered500AndTheServerGoesOn) {
  Served s(echo);
  ::testing::internal::CaptureStderr();
  // The failure is written to stderr with the method and target, captured between CaptureStderr
  // and GetCapturedStderr.
  const RawReply boom = http_request(s.port(), "GET", "/boom");
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(boom.status, 500);
  EXPECT_EQ(boom.body, R"({"error": "内部のエラーで処理できませんでした：kaputt"})");
  EXPECT_NE(reported.find("GET /boom"), std::string::npos) << reported;
  EXPECT_NE(reported.find("kaputt"), std::string::npos) << reported;
  EXPECT_EQ(http_request(s.port(), "GET", "/after").status, 200);
  // "garbage" is one word on the request line, so parse_head rejects it and the reader answers 400
  // without calling the handler.
  EXPECT_EQ(raw_exchange(s.port(), "garbage\r\n\r\n").status, 400);
  EXPECT_EQ(http_request(s.port(), "GET", "/after").status, 200);
}

TEST(HttpServer, BodyOverOneMebibyteIsRefusedUnread) {
  std::atomic<int> calls{0};
  Served s([&](const HttpRequest& r) {
    ++calls;
    return echo(r);
  });
  // One byte over MAX_BODY is refused 413 as soon as the head is parsed, before any body is read,
  // so the handler count stays 0.
  const RawReply big = http_request(s.port(), "POST", "/p", std::string(MAX_BODY + 1, 'x'));
  EXPECT_EQ(big.status, 413);
  // error_reply's body is an object whose first key is "error".
  EXPECT_EQ(Json::parse(big.body).begin().key(), "error");
  EXPECT_EQ(calls, 0);
  // A body of exactly MAX_BODY passes: the reader refuses only lengths above it.
  EXPECT_EQ(http_request(s.port(), "POST", "/p", std::string(MAX_BODY, 'x')).status, 200);
}

TEST(HttpServer, HeadOnlyRepliesKeepContentLengthWithoutBody) {
  Served s([](const HttpRequest&) {
    HttpReply r;
    r.content_type = "text/html";
    r.body = "<html>12345</html>";
    // With head_only the body still sets Content-Length: "<html>12345</html>" is 18 bytes, so the
    // header says 18 and no body follows.
    r.head_only = true;
    return r;
  });
  const RawReply r = http_request(s.port(), "HEAD", "/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Length"), "18");
  EXPECT_EQ(r.body, "");
}

TEST(HttpServer, HandlersOfDifferentRequestsRunAtTheSameTime) {
  // The first request waits until the second has been answered: possible only
  // with a thread per connection.
  std::promise<void> second_done;
  auto second_future = second_done.get_future().share();
  Served s([&](const HttpRequest& r) {
    // The wait is bounded at 5 s. If handlers ran one at a time, /second could reach its handler
    // only after this wait ran out.
    if (r.target == "/first") second_future.wait_for(std::chrono::seconds(5));
    else second_done.set_value();
    // json_reply of a string gives a JSON string, hence the quoted bodies compared below.
    return json_reply(r.target);
  });
  auto first = std::async(std::launch::async, [&] { return http_request(s.port(), "GET", "/first"); });
  // The pause lets /first reach its handler first, so /second is handled while /first is still
  // blocked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(http_request(s.port(), "GET", "/second").body, "\"/second\"");
  EXPECT_EQ(first.get().body, "\"/first\"");
}

// A client that sends its request and then reads only when told to.
class Reader {
 public:
  Reader(int port, const std::string& target) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // A 10 s receive timeout makes recv fail instead of blocking forever when the server sends
    // nothing more.
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: h\r\n\r\n";
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      throw std::runtime_error("cannot send the request");
    }
  }
  ~Reader() { ::close(fd_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The reply read so far, once it holds `count` bytes or has ended.
  const std::string& read(std::size_t count) {
    char buf[65536];
    // Stops when data_ holds count bytes, or when recv returns 0 (closed) or -1 (timeout or
    // error). data_ grows across calls, so a read returns everything so far, which can exceed
    // count by up to one 64 KiB recv.
    for (ssize_t n; data_.size() < count && (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;) {
      data_.append(buf, static_cast<std::size_t>(n));
    }
    return data_;
  }

 private:
  int fd_;
  std::string data_;
};

// A server whose /big is a file far larger than the sockets' buffers, sent
// from the open file; every other target is echoed.
class FileServed {
 public:
  explicit FileServed(std::chrono::milliseconds reply_time = std::chrono::seconds(REPLY_SECONDS)) {
    content_.resize(kSize);
    // Each byte depends on its position, and the pattern shifts every 4093 bytes, so a piece sent
    // twice, skipped or out of place differs from content_ (i=0 gives 'a', i=1 gives 'h').
    for (std::size_t i = 0; i < kSize; ++i) content_[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    mirune::testing::spit(dir_.path() / "big.bin", content_);
    served_ = std::make_unique<Served>(
        [this](const HttpRequest& r) {
          if (r.target != "/big") return echo(r);
          HttpReply reply;
          // The file is opened anew for each request; the reply's shared_ptr lets the server go on
          // reading it after the handler has returned.
          reply.file = open_file_below(dir_.path(), {"big.bin"}).file;
          reply.head_only = r.method == "HEAD";
          return reply;
        },
        reply_time);
  }
  int port() const { return served_->port(); }
  const std::string& content() const { return content_; }

  // Not a multiple of any piece size.
  static constexpr std::size_t kSize = (24 << 20) + 12345;

 private:
  mirune::testing::TempDir dir_;
  std::string content_;
  // Declared last, so it is built after the file exists and destroyed first, stopping the server
  // before content_ and dir_ go away.
  std::unique_ptr<Served> served_;
};

TEST(HttpServer, AFileBodyArrivesWholeAndHeadGivesItsLengthAlone) {
  FileServed s;
  const RawReply whole = http_request(s.port(), "GET", "/big");
  EXPECT_EQ(whole.header("Content-Length"), std::to_string(FileServed::kSize));
  EXPECT_TRUE(whole.body == s.content()) << "a body of " << whole.body.size() << " bytes differs";
  const RawReply head = http_request(s.port(), "HEAD", "/big");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(FileServed::kSize));
  EXPECT_EQ(head.body, "");
}

TEST(HttpServer, SlowReadersHoldNoHandlerThread) {
  FileServed s;
  // Every handler place taken by a reader that reads the start of its reply
  // and then nothing: the replies are still being written.
  std::vector<std::unique_ptr<Reader>> slow;
  // MAX_HANDLERS + 8 (40) readers. If writing a reply kept its handler thread, all 32 threads
  // would stay busy and /quick would wait.
  for (int i = 0; i < MAX_HANDLERS + 8; ++i) {
    slow.push_back(std::make_unique<Reader>(s.port(), "/big"));
    // read(1) returns once the first bytes arrive, so the handler has returned and writing has
    // begun; rfind at 0 checks the prefix.
    ASSERT_EQ(slow.back()->read(1).rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  }
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(http_request(s.port(), "GET", "/quick").status, 200);
    // Three quick requests, each answered within 500 ms, show that the handler threads are free
    // while the 40 replies are still being written.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  }
  // They still get their whole reply when they read on.
  const std::string& whole = slow.front()->read(FileServed::kSize + 1000);
  // The body's length is what follows the head's blank line; it must equal the file's size.
  EXPECT_EQ(whole.size() - whole.find("\r\n\r\n") - 4, FileServed::kSize);
}

TEST(HttpServer, AReaderTooSlowForTheWholeReplyIsCutOff) {
  // With a 1000 ms reply deadline, the 2000 ms sleep below lets the deadline pass while the socket
  // buffers are full.
  FileServed s(std::chrono::milliseconds(1000));
  Reader reader(s.port(), "/big");
  ASSERT_EQ(reader.read(1).rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  const auto t0 = std::chrono::steady_clock::now();
  const std::string& got = reader.read(FileServed::kSize + 1000);
  // The server closes the connection at the deadline, so the read ends well within 5 s, before the
  // Reader's 10 s recv timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));  // closed, not waiting for more
  EXPECT_LT(got.size(), FileServed::kSize);
  // A reader that takes it at once gets all of it within the same deadline.
  EXPECT_EQ(http_request(s.port(), "GET", "/big").body.size(), FileServed::kSize);
}

TEST(HttpServer, BindingAndShutdown) {
  auto a = HttpServer::bind(0, echo);
  ASSERT_TRUE(a);
  EXPECT_GT(a->port(), 0);
  // The port is already bound by a, so bind fails and returns nullptr.
  EXPECT_EQ(HttpServer::bind(a->port(), echo), nullptr);  // busy
  // 70000 is above 65535, so it can name no TCP port.
  EXPECT_EQ(HttpServer::bind(70000, echo), nullptr);

  std::thread loop([&] { a->serve_forever(); });
  EXPECT_EQ(http_request(a->port(), "GET", "/x").status, 200);
  const auto t0 = std::chrono::steady_clock::now();
  a->shutdown();  // returns once the loop has ended
  loop.join();
  // shutdown must not wait out a polling interval or a timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));

  // A shutdown that comes before the loop starts still stops it.
  auto b = HttpServer::bind(0, echo);
  // shutdown sets stopping_ before the loop runs, so serve_forever returns at once; otherwise this
  // test would hang.
  b->shutdown();
  b->serve_forever();
}

TEST(HttpServer, ChildProcessesDoNotInheritTheSockets) {
  // A tool still running after we quit must not keep our port bound.
  Served s(echo);
  ProcessOptions opts;
  // In the child, each open socket shows up as a "socket:" link under /proc/self/fd, so an
  // inherited listener would appear in the listing.
  opts.argv = {"sh", "-c", "ls -l /proc/self/fd/"};
  const ProcessResult r = run_process(opts);
  EXPECT_EQ(r.out.find("socket:"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace mirune
