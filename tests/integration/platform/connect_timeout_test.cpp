// A proxy that never answers the handshake must not hold the program: the connect gives up after
// its own limit of five seconds and says "Timeout".
#include <gtest/gtest.h>

#include <chrono>

#include "platform/socket.h"
#include "seriallink/link_limits.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/time_bounds.h"

namespace platform {
namespace {

TEST(SocketConnectLimit, AHandshakeThatNeverCompletesReportsTimeoutAfterFiveSeconds) {
  // With a backlog of 0 the system queues one connection and drops the next one's handshake.
  TcpListener listener = TcpListener::Listen(0);
  ASSERT_TRUE(listener.is_open());
  TcpConnection queued =
      TcpConnection::Connect("127.0.0.1", listener.port(), seriallink::kConnectWaitMs);
  ASSERT_EQ(queued.error_code(), 0);

  auto start = std::chrono::steady_clock::now();
  TcpConnection connection =
      TcpConnection::Connect("127.0.0.1", listener.port(), seriallink::kConnectWaitMs);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
  EXPECT_EQ(connection.error_code(), -1);
  EXPECT_EQ(connection.failure(), ConnectFailure::kTimeout);
  EXPECT_FALSE(connection.is_open());
  EXPECT_GE(took, 5000);
  EXPECT_LE(took, 5000 + testing_support::kHangSlackMs);
  RecordProperty("connect_wait_ms", static_cast<int>(took));
}

}  // namespace
}  // namespace platform
