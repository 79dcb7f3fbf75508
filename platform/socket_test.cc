/*
 * Tests the POSIX socket layer over real loopback connections: how Socket owns descriptors, the
 * flags listen_loopback and accept_connection set, the results of receive_some and send_some, and
 * what poll_sockets reports for sockets and wake-ups. Clients are plain blocking sockets made with
 * the BSD calls directly, so only the server side goes through the layer. Each test takes a port
 * the system chooses, so no two tests share one.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace mirune {
namespace {

// F_GETFD fails on a descriptor that is not open, so this tells whether a Socket has closed it.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }
bool is_cloexec(const Socket& s) { return ::fcntl(static_cast<int>(s.get()), F_GETFD) & FD_CLOEXEC; }
bool is_nonblocking(const Socket& s) { return ::fcntl(static_cast<int>(s.get()), F_GETFL) & O_NONBLOCK; }

// A client connected to 127.0.0.1:port, blocking, as a browser would be.
Socket connect_to(int port) {
  Socket s(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // When socket() failed, connect on -1 fails too, so every failure comes back as an invalid
  // Socket.
  if (::connect(static_cast<int>(s.get()), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return Socket();
  return s;
}

// The listener's next connection, waiting for it up to a few seconds.
Socket accept_waiting(const Socket& listener) {
  Wakeup wakeup;
  std::vector<PollItem> items{{&listener, kReadable}};
  // With a single item the result is 1 or 0; 0 means five seconds passed with no connection.
  if (poll_sockets(items, 5000, wakeup) != 1) return Socket();
  return accept_connection(listener).connection;
}

std::string receive_all(const Socket& s) {
  std::string got;
  char buffer[256];
  // Stops at 0 (the peer ended its stream) or at any negative result. The client is blocking, so
  // each call waits for the peer.
  for (long n; (n = receive_some(s, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  return got;
}

TEST(Socket, ClosesWhatItOwnsExactlyOnce) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  {
    Socket a(ends[0]);
    Socket b(std::move(a));
    EXPECT_FALSE(a.valid());
    a = std::move(b);  // back again, the descriptor still open
    // The self-move guard leaves the descriptor held and open, as checked next.
    a = std::move(a);
    EXPECT_TRUE(is_open(ends[0]));
    // b was moved from and holds nothing, so nothing is closed here.
    b.reset(ends[1]);
    const Socket::Native kept = b.release();
    EXPECT_EQ(kept, ends[1]);
    EXPECT_FALSE(b.valid());
  }
  // Only a's destructor closed ends[0]. b gave ends[1] up by release, so nothing closed it.
  EXPECT_FALSE(is_open(ends[0]));
  EXPECT_TRUE(is_open(ends[1]));  // released: the caller's to close
  ::close(ends[1]);
}

TEST(Socket, ListensOnLoopbackOnly) {
  Socket listener = listen_loopback(0);
  ASSERT_TRUE(listener.valid());
  EXPECT_TRUE(is_cloexec(listener));
  EXPECT_TRUE(is_nonblocking(listener));
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(static_cast<int>(listener.get()), reinterpret_cast<sockaddr*>(&address), &length), 0);
  EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(local_port(listener), ntohs(address.sin_port));
  EXPECT_GT(local_port(listener), 0);

  // Both are refused by the range check before any socket is made.
  for (int port : {-1, 65536}) EXPECT_FALSE(listen_loopback(port).valid()) << port;
}

TEST(Socket, APortIsListenedOnOnceButFreeAgainAfterAClosedConnection) {
  Socket listener = listen_loopback(0);
  ASSERT_TRUE(listener.valid());
  const int port = local_port(listener);
  // SO_REUSEADDR does not let a second listener take a port already listened on.
  EXPECT_FALSE(listen_loopback(port).valid());

  // The server side closes first, which leaves its end in TIME_WAIT.
  Socket client = connect_to(port);
  Socket served = accept_waiting(listener);
  ASSERT_TRUE(served.valid());
  served.reset();
  EXPECT_EQ(receive_all(client), "");
  client.reset();
  listener.reset();
  // The server's end is in TIME_WAIT, yet binding works because listen_loopback sets SO_REUSEADDR.
  EXPECT_TRUE(listen_loopback(port).valid());
}

TEST(Socket, AcceptsWithoutWaitingAndMovesBytesBothWays) {
  Socket listener = listen_loopback(0);
  ASSERT_TRUE(listener.valid());
  const Accepted none = accept_connection(listener);
  EXPECT_FALSE(none.connection.valid());
  // With nothing waiting, accept fails with EAGAIN, which is not one of the out-of-descriptor
  // errors.
  EXPECT_FALSE(none.out_of_descriptors);

  Socket client = connect_to(local_port(listener));
  ASSERT_TRUE(client.valid());
  Socket served = accept_waiting(listener);
  ASSERT_TRUE(served.valid());
  EXPECT_TRUE(is_cloexec(served));
  EXPECT_TRUE(is_nonblocking(served));

  char buffer[16];
  EXPECT_EQ(receive_some(served, buffer, sizeof buffer), kWouldBlock);
  Wakeup wakeup;
  std::vector<PollItem> items{{&served, kReadable | kWritable}};
  ASSERT_EQ(poll_sockets(items, 0, wakeup), 1);
  // Nothing has been sent yet, so only writability is reported.
  EXPECT_EQ(items[0].ready, kWritable);

  ASSERT_EQ(send_some(client, "abc", 3), 3);
  items[0].wanted = kReadable;
  ASSERT_EQ(poll_sockets(items, 5000, wakeup), 1);
  EXPECT_EQ(items[0].ready, kReadable);
  ASSERT_EQ(receive_some(served, buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");

  ASSERT_EQ(send_some(served, "reply", 5), 5);
  shutdown_write(served);
  EXPECT_EQ(receive_all(client), "reply");

  client.reset();
  // The client's close shows as kReadable, and the receive after it tells it apart from data by
  // returning 0.
  ASSERT_EQ(poll_sockets(items, 5000, wakeup), 1);
  EXPECT_EQ(receive_some(served, buffer, sizeof buffer), 0);
}

TEST(Socket, WritingToADepartedClientFailsInsteadOfKillingTheProcess) {
  Socket listener = listen_loopback(0);
  Socket client = connect_to(local_port(listener));
  Socket served = accept_waiting(listener);
  ASSERT_TRUE(served.valid());
  set_blocking(served, true);
  client.reset();
  const std::string chunk(4096, 'x');
  long n = 0;
  // A first send after the peer left can still succeed before the reset arrives, so sends repeat,
  // at most 100 times. Without MSG_NOSIGNAL or SO_NOSIGPIPE, the failing one would raise SIGPIPE
  // and end the test process.
  for (int i = 0; i < 100 && n >= 0; ++i) n = send_some(served, chunk.data(), chunk.size());
  EXPECT_EQ(n, kSocketFailed);
}

TEST(Socket, ABlockingReceiveEndsAtItsTimeOut) {
  Socket listener = listen_loopback(0);
  Socket client = connect_to(local_port(listener));
  Socket served = accept_waiting(listener);
  ASSERT_TRUE(served.valid());
  set_blocking(served, true);
  EXPECT_FALSE(is_nonblocking(served));
  set_io_timeouts(served, std::chrono::milliseconds(1000), std::chrono::milliseconds(50));
  char buffer[16];
  auto received = std::async(std::launch::async, [&] { return receive_some(served, buffer, sizeof buffer); });
  // The ten-second bound keeps the test from hanging should the 50 ms receive timeout not take
  // effect.
  ASSERT_EQ(received.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // A timed-out recv reports EAGAIN or EWOULDBLOCK, which transfer_result maps to kWouldBlock, so
  // any negative result passes.
  EXPECT_LT(received.get(), 0);
}

TEST(Socket, AWakeUpEndsAWaitWithNoLimit) {
  Socket listener = listen_loopback(0);
  Wakeup wakeup;
  std::vector<PollItem> items{{&listener, kReadable}};
  // Woken before the wait: the wake-up is not lost.
  wakeup.wake();
  // Both bytes sit in the pipe. The poll ends at once and drains them all, so none is left to cut
  // the next wait short.
  wakeup.wake();
  EXPECT_EQ(poll_sockets(items, -1, wakeup), 0);

  auto waited = std::async(std::launch::async, [&] { return poll_sockets(items, -1, wakeup); });
  // Whether the wake comes before or during the other thread's poll, the byte stays in the pipe
  // and ends the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  wakeup.wake();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(waited.get(), 0);
  // A wake-up alone marks no item ready.
  EXPECT_EQ(items[0].ready, 0u);
}

}  // namespace
}  // namespace mirune
