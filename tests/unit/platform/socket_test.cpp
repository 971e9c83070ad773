// The TCP client socket layer against real loopback sockets: a listener in the test stands in for
// the proxy.
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "tests/support/tcp_listener.h"
#include "tests/support/time_bounds.h"

namespace platform {
namespace {

using testing_support::kHangSlackMs;
using testing_support::kLongReadCount;
using Ms = std::chrono::milliseconds;

// The wait these tests give a connect, a send or a receive that is not about its limit.
constexpr int kWaitMs = 1000;
// A receive long enough that only data or the peer's close can end it in time.
constexpr int kLongWaitMs = 250 + static_cast<int>(kLongReadCount);

int64_t ElapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start).count();
}

// A connected pair: the program's side and the proxy's side.
struct Pair {
  TcpListener listener = TcpListener::Listen();
  TcpConnection client;
  TcpConnection proxy;
  Pair() {
    client = TcpConnection::Connect("127.0.0.1", listener.port(), kWaitMs);
    proxy = listener.Accept(1000);
  }
};

std::string ReceiveAll(TcpConnection& connection, size_t count) {
  std::string got;
  char buffer[256];
  while (got.size() < count) {
    int64_t n = connection.Receive(buffer, sizeof buffer, 1000);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

TEST(SocketConnect, ConnectsAndPassesBytesUnchangedBothWays) {
  Pair pair;
  ASSERT_TRUE(pair.proxy.is_open());
  EXPECT_EQ(pair.client.error_code(), 0);
  EXPECT_EQ(pair.client.failure(), ConnectFailure::kNone);
  EXPECT_TRUE(pair.client.is_open());

  std::string all_bytes;
  for (int c = 0; c < 256; ++c) all_bytes.push_back(static_cast<char>(c));
  EXPECT_EQ(pair.client.Send(all_bytes, kWaitMs), 256);
  EXPECT_EQ(ReceiveAll(pair.proxy, 256), all_bytes);

  ASSERT_EQ(pair.proxy.Send("AB", kWaitMs), 2);
  char buffer[3] = {' ', ' ', ' '};
  EXPECT_EQ(pair.client.Receive(buffer, 3, kWaitMs), 2);
  EXPECT_EQ(std::string(buffer, 3), "AB ");
}

TEST(SocketConnect, ResolvesHostNames) {
  TcpListener listener = TcpListener::Listen();
  TcpConnection client = TcpConnection::Connect("localhost", listener.port(), kWaitMs);
  EXPECT_EQ(client.failure(), ConnectFailure::kNone) << client.error_code();
  EXPECT_TRUE(listener.Accept(1000).is_open());
}

TEST(SocketConnect, FailuresCarryTheirCodeAndDescription) {
  // A port that was just free: nothing listens there any more.
  int dead_port;
  {
    TcpListener listener = TcpListener::Listen();
    dead_port = listener.port();
  }
  struct Case {
    std::string address;
    int64_t port;
    int code;  // 0: any nonzero code
    ConnectFailure failure;
  };
  const Case cases[] = {
      {"127.0.0.1", dead_port, kConnectFailedCode, ConnectFailure::kRefused},
      {"no-such-host.invalid", dead_port, 0, ConnectFailure::kResolve},
      {"", dead_port, 0, ConnectFailure::kResolve},
      {"127.0.0.1", 0, kConnectFailedCode, ConnectFailure::kRefused},
      {"127.0.0.1", 70000, kConnectFailedCode, ConnectFailure::kRefused},
      {"127.0.0.1", -1, kConnectFailedCode, ConnectFailure::kRefused},
      // 65536 + dead_port would reach dead_port if the number were cut to 16 bits.
      {"127.0.0.1", 65536 + dead_port, kConnectFailedCode, ConnectFailure::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + ":" + std::to_string(c.port));
    TcpConnection connection = TcpConnection::Connect(c.address, c.port, kWaitMs);
    EXPECT_FALSE(connection.is_open());
    if (c.code == 0) {
      EXPECT_NE(connection.error_code(), 0);
    } else {
      EXPECT_EQ(connection.error_code(), c.code);
    }
    EXPECT_EQ(connection.failure(), c.failure);
    char buffer[1];
    EXPECT_EQ(connection.Receive(buffer, 1, kWaitMs), kSocketFailed);
    EXPECT_EQ(connection.Send("x", kWaitMs), kSocketFailed);
  }
}

// Beside the code, a failed connect keeps the system's own number, the step and the peer.
TEST(SocketConnect, AFailureKeepsTheSystemsNumberAndTheStep) {
  int dead_port;
  {
    TcpListener listener = TcpListener::Listen();
    dead_port = listener.port();
  }
  const std::string peer = "127.0.0.1:" + std::to_string(dead_port);
  TcpConnection refused = TcpConnection::Connect("127.0.0.1", dead_port, kWaitMs);
  const platform::SystemError& error = refused.last_error();
  EXPECT_EQ(error.code, kConnectFailedCode);
  EXPECT_NE(error.native, 0);  // ECONNREFUSED, WSAECONNREFUSED
  EXPECT_EQ(error.operation, "connect");
  EXPECT_EQ(error.subject, peer);
  EXPECT_EQ(platform::DescribeSystemError(error),
            platform::NativeErrorText(error.native) + " in connect of " + peer);

  TcpConnection unknown = TcpConnection::Connect("no-such-host.invalid", dead_port, kWaitMs);
  EXPECT_EQ(unknown.last_error().operation, "resolve");
  EXPECT_EQ(unknown.last_error().subject, "no-such-host.invalid:" + std::to_string(dead_port));
}

TEST(SocketConnect, OutOfRangePortNeverReachesAListenerOnTheWrappedPort) {
  TcpListener listener = TcpListener::Listen();
  TcpConnection connection = TcpConnection::Connect("127.0.0.1", 65536 + listener.port(), kWaitMs);
  EXPECT_EQ(connection.failure(), ConnectFailure::kRefused);
  EXPECT_FALSE(listener.Accept(100).is_open());
}

TEST(SocketConnect, AConnectWithoutOutcomeEndsAsTimeout) {
  // With a backlog of 0 the system queues one connection and drops the next one's handshake.
  TcpListener listener = TcpListener::Listen(0);
  TcpConnection queued = TcpConnection::Connect("127.0.0.1", listener.port(), kWaitMs);
  ASSERT_EQ(queued.error_code(), 0);
  auto start = std::chrono::steady_clock::now();
  TcpConnection connection = TcpConnection::Connect("127.0.0.1", listener.port(), 300);
  int64_t took = ElapsedMs(start);
  EXPECT_EQ(connection.error_code(), -1);
  EXPECT_EQ(connection.failure(), ConnectFailure::kTimeout);
  EXPECT_FALSE(connection.is_open());
  EXPECT_GE(took, 300);
  EXPECT_LT(took, 5000);  // the given limit, not the tunnel's
}

TEST(SocketReceive, ASilentPeerGivesNothingAfterTheReadLimit) {
  Pair pair;
  ASSERT_TRUE(pair.proxy.is_open());
  for (size_t count : {size_t{1}, size_t{50}}) {
    SCOPED_TRACE(count);
    char buffer[50];
    auto start = std::chrono::steady_clock::now();
    const int limit = 250 + static_cast<int>(count);
    EXPECT_EQ(pair.client.Receive(buffer, count, limit), kSocketNoData);
    int64_t took = ElapsedMs(start);
    EXPECT_GE(took, limit - 1);
    EXPECT_LE(took, limit + kHangSlackMs);
  }
}

TEST(SocketReceive, ReturnsAsSoonAsSomeDataIsThere) {
  Pair pair;
  ASSERT_TRUE(pair.proxy.is_open());
  ASSERT_EQ(pair.proxy.Send("A", kWaitMs), 1);
  char buffer[kLongReadCount];
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pair.client.Receive(buffer, kLongReadCount, kLongWaitMs), 1);
  EXPECT_LT(ElapsedMs(start), kHangSlackMs);
  EXPECT_EQ(buffer[0], 'A');
}

TEST(SocketSend, APeerThatNeverReadsCannotHoldASendBeyondItsLimit) {
  Pair pair;
  ASSERT_TRUE(pair.proxy.is_open());
  const std::string chunk(100, 'x');
  constexpr int kSendWaitMs = 350;
  int64_t accepted = 0;
  int64_t result = 0;
  int64_t took = 0;
  // Fill the buffers on both sides; the send that finds no room gives up after its limit.
  for (int i = 0; i < 200000; ++i) {
    auto start = std::chrono::steady_clock::now();
    result = pair.client.Send(chunk, kSendWaitMs);
    took = ElapsedMs(start);
    if (result <= 0) break;
    accepted += result;
  }
  EXPECT_EQ(result, kSocketNoData) << "after " << accepted << " bytes";
  EXPECT_GE(took, kSendWaitMs - 1);
  EXPECT_LT(took, 5000);
}

TEST(SocketPeerGone, ReceiveSeesTheCloseAtOnceAndSendsFailWithoutSignal) {
  Pair pair;
  ASSERT_TRUE(pair.proxy.is_open());
  pair.proxy.Close();
  char buffer[kLongReadCount];
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pair.client.Receive(buffer, kLongReadCount, kLongWaitMs), 0);
  EXPECT_LT(ElapsedMs(start), kHangSlackMs);
  // The first send may still be accepted; the peer's reset makes a later one fail. A raised
  // SIGPIPE would end this test binary here.
  bool failed = false;
  for (int i = 0; i < 20 && !failed; ++i)
    failed = pair.client.Send("T\r\n", kWaitMs) == kSocketFailed;
  EXPECT_TRUE(failed);
  EXPECT_LE(pair.client.Receive(buffer, 8, kWaitMs), 0);
}

TEST(SocketClose, ClosingOrReplacingAConnectionEndsItForThePeer) {
  Pair first;
  ASSERT_TRUE(first.proxy.is_open());
  first.client.Close();
  EXPECT_FALSE(first.client.is_open());
  char buffer[4];
  EXPECT_EQ(first.proxy.Receive(buffer, 4, 1000), 0);
  first.client.Close();  // twice is harmless

  Pair second;
  ASSERT_TRUE(second.proxy.is_open());
  TcpListener other = TcpListener::Listen();
  second.client = TcpConnection::Connect("127.0.0.1", other.port(), kWaitMs);
  EXPECT_EQ(second.proxy.Receive(buffer, 4, 1000), 0);
  EXPECT_TRUE(other.Accept(1000).is_open());
}

TEST(SocketSupport, StartsAreCounted) {
  int before = SocketStartCount();
  StartSockets();
  StartSockets();
  EXPECT_EQ(SocketStartCount(), before + 2);
  ReleaseSockets();
  ReleaseSockets();
  EXPECT_EQ(SocketStartCount(), before);
  while (SocketStartCount() > 0) ReleaseSockets();
  ReleaseSockets();
  EXPECT_EQ(SocketStartCount(), 0);
}

}  // namespace
}  // namespace platform
