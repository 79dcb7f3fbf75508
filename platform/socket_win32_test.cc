// The Winsock half of the socket layer: Winsock's own error codes read as
// the layer's outcomes, and a wait with no limit that a wake-up ends.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "platform/socket.h"

namespace mirune {
namespace {

// A blocking client connected to 127.0.0.1:port (Winsock is started by the listener).
Socket connect_to(int port) {
  // The socket is wrapped before connecting, so a failed connect returns an invalid Socket rather
  // than the raw handle.
  Socket s(static_cast<Socket::Native>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(static_cast<SOCKET>(s.get()), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return Socket();
  }
  return s;
}

TEST(SocketWin32, AcceptsWithoutWaitingAndMovesBytesBothWays) {
  // Port 0 lets the system pick the port, so local_port must report the one actually bound.
  Socket listener = listen_loopback(0);
  ASSERT_TRUE(listener.valid());
  ASSERT_GT(local_port(listener), 0);
  // With no client yet, accept must come back at once with no connection rather than block.
  EXPECT_FALSE(accept_connection(listener).connection.valid());

  Socket client = connect_to(local_port(listener));
  ASSERT_TRUE(client.valid());
  Wakeup wakeup;
  std::vector<PollItem> items{{&listener, kReadable}};
  // A result of 1 means the listener is ready, so a connection is waiting to be accepted.
  ASSERT_EQ(poll_sockets(items, 5000, wakeup), 1);
  Socket served = accept_connection(listener).connection;
  ASSERT_TRUE(served.valid());

  char buffer[16];
  // Nothing has been sent yet, so this must be kWouldBlock, not 0, which would mean end of stream.
  EXPECT_EQ(receive_some(served, buffer, sizeof buffer), kWouldBlock);
  ASSERT_EQ(send_some(client, "abc", 3), 3);
  items = {{&served, kReadable}};
  ASSERT_EQ(poll_sockets(items, 5000, wakeup), 1);
  ASSERT_EQ(receive_some(served, buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");

  ASSERT_EQ(send_some(served, "reply", 5), 5);
  // Shutting the write side lets the client read the 5 bytes and then see 0 for end of stream.
  shutdown_write(served);
  // The client blocks on reads, so timeouts keep a broken exchange from hanging the test.
  set_io_timeouts(client, std::chrono::milliseconds(5000), std::chrono::milliseconds(5000));
  EXPECT_EQ(receive_some(client, buffer, sizeof buffer), 5);
  EXPECT_EQ(receive_some(client, buffer, sizeof buffer), 0);
}

TEST(SocketWin32, AWaitWithNoLimitEndsWhenWoken) {
  Socket listener = listen_loopback(0);
  Wakeup wakeup;
  std::vector<PollItem> items{{&listener, kReadable}};
  // A limit of -1 means no time limit; the poll runs on another thread so this one can wake it.
  auto waited = std::async(std::launch::async, [&] { return poll_sockets(items, -1, wakeup); });
  // With no client, only the wake-up may end the wait.
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  wakeup.wake();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // No socket is ready: the wait ended through the wake-up.
  EXPECT_EQ(waited.get(), 0);
}

}  // namespace
}  // namespace mirune
