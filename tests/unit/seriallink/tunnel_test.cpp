// The tunnel branches against a real loopback listener standing in for the proxy, with the
// console's model read directly.
#include "seriallink/tunnel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "console/console.h"
#include "platform/socket.h"
#include "seriallink/connect_failure.h"
#include "seriallink/link_limits.h"
#include "tests/support/headless_presenter.h"
#include "tests/support/process_state.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/time_bounds.h"

namespace seriallink {
namespace {

using testing_support::kHangSlackMs;
using Ms = std::chrono::milliseconds;

// Waiting out this read's limit would take seconds.
constexpr int kLongRead = static_cast<int>(testing_support::kLongReadCount);

int64_t ElapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start).count();
}

class TunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto presenter = std::make_unique<console::HeadlessPresenter>();
    keys_ = presenter.get();
    console::SetPresenter(std::move(presenter));
    testing_support::ResetSerialLink();
    while (platform::SocketStartCount() > 0) platform::ReleaseSockets();
  }
  void TearDown() override { testing_support::ResetSerialLink(); }

  // Connects through "CLIENT" to a fresh listener and returns the proxy's side.
  platform::TcpConnection ConnectToProxy() {
    EXPECT_TRUE(TunnelConnect("CLIENT", listener_.port()));
    EXPECT_FALSE(keys_->starved());
    return listener_.Accept(1000);
  }

  static std::string Row(int row) { return console::GetScreen().RowText(row); }

  // A key wait with no key scripted fails the test, so every wait is accounted for.
  console::HeadlessPresenter* keys_ = nullptr;
  platform::TcpListener listener_ = platform::TcpListener::Listen();
};

int FreePort() {
  platform::TcpListener listener = platform::TcpListener::Listen();
  return listener.port();
}

TEST(LinkLimits, AReadWaitsTheBasePlusOneMsPerByteAndASendNeverBeyondTheConnect) {
  struct Case {
    int64_t count;
    int read_ms;
    int send_ms;
  };
  const Case cases[] = {
      {0, 250, 250},
      {1, 251, 251},
      {100, 350, 350},
      {-3, 250, 250},
      {1 << 20, 250 + (1 << 20), kConnectWaitMs},
      {int64_t{1} << 40, 1'000'000'250, kConnectWaitMs},  // cut, never overflowed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(ReadWaitMs(c.count), c.read_ms);
    EXPECT_EQ(SendWaitMs(c.count), c.send_ms);
  }
  EXPECT_EQ(kConnectWaitMs, 5000);
}

TEST(ConnectFailureTextTest, EachFailureShowsItsOwnText) {
  using platform::ConnectFailure;
  EXPECT_EQ(ConnectFailureText(ConnectFailure::kNone), "");
  EXPECT_EQ(ConnectFailureText(ConnectFailure::kResolve), "Generic error in GetHostByName()");
  EXPECT_EQ(ConnectFailureText(ConnectFailure::kRefused), "Connection failed");
  EXPECT_EQ(ConnectFailureText(ConnectFailure::kTimeout), "Timeout");
  EXPECT_EQ(ConnectFailureText(ConnectFailure::kSystem), "Unknown error");
}

TEST(TunnelMode, OnlyTheExactTextYesTurnsItOn) {
  EXPECT_TRUE(IsTunnelModeValue("YES"));
  for (std::string_view other : {"yes", "Yes", "YES ", " YES", "Y", "NO", ""}) {
    EXPECT_FALSE(IsTunnelModeValue(other)) << "'" << other << "'";
  }
}

TEST_F(TunnelTest, ConnectsToClientAsLoopbackAndPassesBytesUnchanged) {
  platform::TcpConnection proxy = ConnectToProxy();
  ASSERT_TRUE(proxy.is_open());
  EXPECT_EQ(platform::SocketStartCount(), 1);

  const std::string line("T\r\n\0\xff", 5);
  EXPECT_EQ(TunnelSend(line), 5);
  char got[8];
  ASSERT_EQ(proxy.Receive(got, sizeof got, 1000), 5);
  EXPECT_EQ(std::string(got, 5), line);

  ASSERT_EQ(proxy.Send("AB", 1000), 2);
  EXPECT_EQ(TunnelRead(3), "AB ");
  EXPECT_EQ(TunnelRead(0), "");
  EXPECT_TRUE(TunnelFlush());
}

// The count is what waits on the connection, as a serial port's is what waits in its driver.
TEST_F(TunnelTest, CountIsWhatWaitsOnTheConnection) {
  platform::TcpConnection proxy = ConnectToProxy();
  ASSERT_TRUE(proxy.is_open());
  EXPECT_EQ(TunnelCount(), 0);
  ASSERT_EQ(proxy.Send("XYZ", 1000), 3);
  for (int i = 0; i < 200 && TunnelCount() < 3; ++i) std::this_thread::sleep_for(Ms(5));
  EXPECT_EQ(TunnelCount(), 3);
  EXPECT_EQ(TunnelRead(1), "X");
  EXPECT_EQ(TunnelCount(), 2);
  EXPECT_EQ(TunnelRead(3), "YZ ");
  EXPECT_EQ(TunnelCount(), 0);
  proxy.Close();
  std::this_thread::sleep_for(Ms(20));
  EXPECT_EQ(TunnelCount(), 0);  // a closed peer leaves nothing waiting
}

// The reply capture's read: how many bytes came, and a wait of its own.
TEST_F(TunnelTest, BoundedReadTellsWhatCameFromTheFiller) {
  platform::TcpConnection proxy = ConnectToProxy();
  ASSERT_TRUE(proxy.is_open());
  int received = -1;
  auto start = std::chrono::steady_clock::now();
  // A read this long would wait 5 s by default: only its own 40 ms wait ends it sooner.
  EXPECT_EQ(TunnelRead(kLongRead, 40, &received), std::string(kLongRead, ' '));
  EXPECT_GE(ElapsedMs(start), 40);
  EXPECT_LT(ElapsedMs(start), ReadWaitMs(kLongRead));
  EXPECT_EQ(received, 0);
  ASSERT_EQ(proxy.Send(" ", 1000), 1);
  EXPECT_EQ(TunnelRead(1, 1000, &received), " ");
  EXPECT_EQ(received, 1);
  proxy.Close();
  EXPECT_EQ(TunnelRead(2, 1000, &received), "  ");
  EXPECT_EQ(received, 0);
}

TEST_F(TunnelTest, FailedConnectShowsWhyOnRowsSevenAndEightAndWaitsForAKey) {
  struct Case {
    std::string address;
    double port;
    std::string line;
  };
  const int dead = FreePort();
  const Case cases[] = {
      {"CLIENT", double(dead), "Can't connect with 127.0.0.1: Connection failed"},
      // Only the exact word stands for this computer; in lower case it is a host name.
      {"client", double(dead), "Can't connect with client: Generic error in GetHostByName()"},
      {"no-such-host.invalid", double(dead),
       "Can't connect with no-such-host.invalid: Generic error in GetHostByName()"},
      {"CLIENT", 0, "Can't connect with 127.0.0.1: Connection failed"},
      {"CLIENT", 70000, "Can't connect with 127.0.0.1: Connection failed"},
      {"CLIENT", -5, "Can't connect with 127.0.0.1: Connection failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + ":" + std::to_string(c.port));
    console::ClearScreen();
    keys_->PushKey('x');
    int starts_before = platform::SocketStartCount();
    EXPECT_FALSE(TunnelConnect(c.address, c.port));
    EXPECT_EQ(Row(7), std::string(5, ' ') + c.line + std::string(75 - c.line.size(), ' '));
    EXPECT_EQ(Row(8).substr(0, 41), "     Press a key to terminate the program");
    EXPECT_EQ(keys_->pending_keys(), 0u);
    // The support stays started after a failure.
    EXPECT_EQ(platform::SocketStartCount(), starts_before + 1);
    // Nothing is connected: reads are spaces at once, sends still report the length.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TunnelRead(kLongRead), std::string(kLongRead, ' '));
    EXPECT_LT(ElapsedMs(start), kHangSlackMs);
    EXPECT_EQ(TunnelSend("Z\r\n"), 3);
  }
}

// What a log tells of a failed connect: the system's words where it gave a number, else the
// screen's (never a bare code), with the step and the proxy; nothing once a connect succeeded.
TEST_F(TunnelTest, AFailedConnectIsKeptInTheSystemsWordsUntilAConnectSucceeds) {
  const int dead = FreePort();
  keys_->PushKey('x');
  EXPECT_FALSE(TunnelConnect("CLIENT", dead));
  const platform::SystemError refused = TunnelConnectFailure();
  EXPECT_NE(refused.code, 0);
  ASSERT_NE(refused.native, 0);
  EXPECT_EQ(DescribeTunnelConnectFailure(), platform::NativeErrorText(refused.native) +
                                                " in connect of 127.0.0.1:" + std::to_string(dead));

  keys_->PushKey('x');
  EXPECT_FALSE(TunnelConnect("CLIENT", 70000));
  EXPECT_EQ(TunnelConnectFailure().native, 0);
  EXPECT_EQ(DescribeTunnelConnectFailure(), "Connection failed in connect of 127.0.0.1:0");

  ASSERT_TRUE(ConnectToProxy().is_open());
  EXPECT_EQ(TunnelConnectFailure().code, 0);
  EXPECT_EQ(DescribeTunnelConnectFailure(), "");
}

TEST_F(TunnelTest, AProxyClosingMidSessionGivesSpacesAtOnce) {
  platform::TcpConnection proxy = ConnectToProxy();
  ASSERT_TRUE(proxy.is_open());
  ASSERT_EQ(proxy.Send("S", 1000), 1);
  EXPECT_EQ(TunnelRead(1), "S");
  proxy.Close();
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TunnelRead(kLongRead), std::string(kLongRead, ' '));
    EXPECT_LT(ElapsedMs(start), kHangSlackMs);
    EXPECT_EQ(TunnelSend("SI\r\n"), 4);
  }
}

TEST_F(TunnelTest, ASilentProxyReadReturnsSpacesWithinTheReadLimit) {
  platform::TcpConnection proxy = ConnectToProxy();
  ASSERT_TRUE(proxy.is_open());
  for (int count : {1, 40}) {
    SCOPED_TRACE(count);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TunnelRead(count), std::string(count, ' '));
    const double took =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("silent proxy: read of %d took %.2f ms (limit %d ms)\n", count, took, 250 + count);
    EXPECT_GE(took, 250 + count - 1);
    EXPECT_LE(took, 250 + count + kHangSlackMs);
  }
}

TEST_F(TunnelTest, ANewConnectReplacesAndClosesTheOneBefore) {
  platform::TcpConnection first = ConnectToProxy();
  ASSERT_TRUE(first.is_open());
  platform::TcpListener other = platform::TcpListener::Listen();
  ASSERT_TRUE(TunnelConnect("127.0.0.1", other.port()));
  platform::TcpConnection second = other.Accept(1000);
  ASSERT_TRUE(second.is_open());

  char got[4];
  EXPECT_EQ(first.Receive(got, sizeof got, 1000), 0);
  EXPECT_EQ(TunnelSend("T\r\n"), 3);
  ASSERT_EQ(second.Receive(got, sizeof got, 1000), 3);
  EXPECT_EQ(std::string(got, 3), "T\r\n");
}

// More than the socket takes in one go (a proxy reading as fast as it can): the rest follows
// within the send's wait, not dropped.
TEST_F(TunnelTest, ATextLongerThanTheSocketTakesAtOnceIsSentWhole) {
  platform::TcpConnection proxy = ConnectToProxy();
  ASSERT_TRUE(proxy.is_open());
  std::string text(8 << 20, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('A' + i % 23);
  std::string arrived;
  std::thread reader([&] {
    std::string buffer(1 << 16, '\0');
    while (arrived.size() < text.size()) {
      const int64_t got = proxy.Receive(buffer.data(), buffer.size(), 3000);
      if (got <= 0) return;
      arrived.append(buffer.data(), static_cast<size_t>(got));
    }
  });
  EXPECT_EQ(TunnelSend(text), static_cast<int>(text.size()));
  reader.join();
  EXPECT_EQ(arrived.size(), text.size());
  EXPECT_TRUE(arrived == text);
}

// The send's result stays the text's length, as the facade has it; what became of the text is
// told to whoever asks: nothing after a send that went out whole, the failure after one on a
// connection the proxy dropped, one closed here, or one never made.
TEST_F(TunnelTest, ASendThatDidNotGoOutIsToldWhileItsResultStaysTheLength) {
  platform::TcpConnection proxy = ConnectToProxy();
  ASSERT_TRUE(proxy.is_open());
  EXPECT_EQ(TunnelSend("SI\r\n"), 4);
  EXPECT_EQ(TunnelSendFailure().code, 0);

  proxy.Close();
  // The first send after the proxy's close may still be taken by this side's system; the
  // proxy's answer to it ends the connection.
  int sends = 0;
  for (; sends < 20 && TunnelSendFailure().code == 0; ++sends) {
    EXPECT_EQ(TunnelSend("SI\r\n"), 4);
    std::this_thread::sleep_for(Ms(5));
  }
  EXPECT_NE(TunnelSendFailure().code, 0) << "after " << sends << " sends";
  EXPECT_EQ(TunnelSendFailure().operation, "send");
  EXPECT_LE(sends, 2);
  EXPECT_EQ(TunnelSend("T\r\n"), 3);
  EXPECT_NE(TunnelSendFailure().code, 0);  // and every send after it

  platform::TcpConnection again = ConnectToProxy();
  ASSERT_TRUE(again.is_open());
  EXPECT_EQ(TunnelSend("T\r\n"), 3);
  EXPECT_EQ(TunnelSendFailure().code, 0);
  EXPECT_TRUE(TunnelClose());
  EXPECT_EQ(TunnelSend("T\r\n"), 3);
  EXPECT_EQ(TunnelSendFailure().code, kTunnelNotConnectedCode);

  keys_->PushKey('x');
  EXPECT_FALSE(TunnelConnect("CLIENT", FreePort()));
  EXPECT_EQ(TunnelSend("T\r\n"), 3);
  EXPECT_EQ(TunnelSendFailure().code, kTunnelNotConnectedCode);
}

TEST_F(TunnelTest, CloseEndsTheConnectionAndReleasesTheSupportOnce) {
  platform::TcpConnection proxy = ConnectToProxy();
  ASSERT_TRUE(proxy.is_open());
  EXPECT_EQ(platform::SocketStartCount(), 1);
  EXPECT_TRUE(TunnelClose());
  EXPECT_EQ(platform::SocketStartCount(), 0);
  char got[1];
  EXPECT_EQ(proxy.Receive(got, 1, 1000), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TunnelRead(kLongRead), std::string(kLongRead, ' '));
  EXPECT_LT(ElapsedMs(start), kHangSlackMs);
  EXPECT_EQ(TunnelSend("T\r\n"), 3);
}

}  // namespace
}  // namespace seriallink
