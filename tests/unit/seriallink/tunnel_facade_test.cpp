// Tunnel mode through the port facade, with the mode and the proxy settings read from vat.ini in
// a fresh working directory, and loopback listeners standing in for the proxy.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "console/console.h"
#include "platform/files.h"
#include "platform/lifecycle.h"
#include "platform/socket.h"
#include "seriallink/port_facade.h"
#include "tests/support/headless_presenter.h"
#include "tests/support/process_state.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_bounds.h"

namespace seriallink {
namespace {

// The steady clock never jumps when the system time is set, so the measured span is fit for a time
// limit.
int64_t ElapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Starts each test with an unsettled link mode, a headless console and no outstanding socket
// starts. The tests write vat.ini with the listeners' port numbers, then COM_OPEN settles the mode
// and COM_INIT connects; the ini must therefore be in place before the first COM_OPEN.
class TunnelFacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ResetSerialLink();
    auto presenter = std::make_unique<console::HeadlessPresenter>();
    // The raw pointer is taken before the presenter is moved into the console, and is used
    // afterwards to queue keys and count those left.
    keys_ = presenter.get();
    console::SetPresenter(std::move(presenter));
    while (platform::SocketStartCount() > 0) platform::ReleaseSockets();
  }
  void TearDown() override { testing_support::ResetSerialLink(); }

  // vat.ini with the shared section only (a station section named after this computer, if any,
  // is absent, so every value comes from "System").
  static void WriteIni(const std::string& system_lines) {
    // The whole file is replaced, so each call drops the settings written by the one before.
    ASSERT_EQ(platform::ReplaceFileContents("vat.ini", "[System]\r\n" + system_lines), 0);
  }
  // The port numbers are known only at run time, so the listeners must still be open when this
  // runs.
  void WriteTunnelIni() {
    WriteIni("SerProxy=YES\r\nCom1IpAddr=CLIENT\r\nCom1IpPort=" + std::to_string(proxy1_.port()) +
             "\r\nCom2IpAddr=CLIENT\r\nCom2IpPort=" + std::to_string(proxy2_.port()) + "\r\n");
  }

  static std::string Row(int row) { return console::GetScreen().RowText(row); }

  testing_support::ScopedWorkDir dir_;
  console::HeadlessPresenter* keys_ = nullptr;
  platform::TcpListener proxy1_ = platform::TcpListener::Listen();
  platform::TcpListener proxy2_ = platform::TcpListener::Listen();
};

// The value is compared exactly: lower case, a trailing blank, an empty value and a missing line
// all give serial mode.
TEST_F(TunnelFacadeTest, OnlySerProxyYesExactlySettlesTunnelMode) {
  struct Case {
    std::string lines;
    LinkMode mode;
  };
  const Case cases[] = {
      {"SerProxy=YES\r\n", LinkMode::kTunnel},  {"SerProxy=yes\r\n", LinkMode::kSerial},
      {"SerProxy=YES \r\n", LinkMode::kSerial}, {"SerProxy=NO\r\n", LinkMode::kSerial},
      {"SerProxy=\r\n", LinkMode::kSerial},     {"", LinkMode::kSerial},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    // The mode is settled only once, so without this reset the second row would still see the
    // first row's result.
    testing_support::ResetSerialLink();
    WriteIni(c.lines);
    ASSERT_TRUE(COM_OPEN(1, 1000));
    EXPECT_EQ(CurrentLinkMode(), c.mode);
  }
}

TEST_F(TunnelFacadeTest, TheModeIsReadOnceAndLaterChangesAreNotSeen) {
  WriteIni("SerProxy=YES\r\n");
  ASSERT_TRUE(COM_OPEN(1));
  WriteIni("SerProxy=NO\r\n");
  ASSERT_TRUE(COM_OPEN(2));
  EXPECT_EQ(CurrentLinkMode(), LinkMode::kTunnel);
}

TEST_F(TunnelFacadeTest, InitConnectsToTheConfiguredProxyAndTheOperationsUseIt) {
  WriteTunnelIni();
  ASSERT_TRUE(COM_OPEN(1, 1000));
  ASSERT_TRUE(COM_INIT(1, 9600, "N", 8, 1));
  platform::TcpConnection proxy = proxy1_.Accept(1000);
  ASSERT_TRUE(proxy.is_open());
  // Tunnel mode hands out 1 here, whereas serial handles start at 256.
  EXPECT_EQ(COMHANDLE(1), 1);

  // Here the result is the number of bytes sent, four for "C0\r\n", unlike the plain 1 of serial
  // mode.
  EXPECT_EQ(COM_SEND(1, "C0\r\n"), 4);
  EXPECT_EQ(OUTBYTE(1, 'T'), 1);
  char got[8];
  std::string received;
  // TCP keeps no message borders, so the five bytes may come in several pieces. The loop ends
  // early if the connection closes, fails or stays quiet for a second.
  while (received.size() < 5) {
    int64_t n = proxy.Receive(got, sizeof got, 1000);
    if (n <= 0) break;
    received.append(got, static_cast<size_t>(n));
  }
  EXPECT_EQ(received, "C0\r\nT");

  ASSERT_EQ(proxy.Send("ABX", 1000), 3);
  // Polls for about a second at most, 200 rounds of 5 ms, until all three bytes are waiting.
  for (int i = 0; i < 200 && COM_COUNT(1) < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(COM_COUNT(1), 3);  // what waits on the connection
  EXPECT_EQ(COM_READ(1, 3), "ABX");
  EXPECT_EQ(COM_COUNT(1), 0);
  ASSERT_EQ(proxy.Send("AB", 1000), 2);
  // Three characters are asked for and two come, so the third is a blank. No zero byte follows the
  // data, as it does in a short serial read.
  EXPECT_EQ(COM_READ(1, 3), "AB ");
  ASSERT_EQ(proxy.Send("Z", 1000), 1);
  EXPECT_EQ(INBYTE(1), 'Z');
  EXPECT_TRUE(COM_FLUSH(1));

  // A second COM_INIT keeps the connection it has.
  EXPECT_TRUE(COM_INIT(1, 1200, "E", 7, 2));
  EXPECT_FALSE(proxy1_.Accept(100).is_open());
}

TEST_F(TunnelFacadeTest, NothingListeningShowsConnectionFailedAndRecordsNothing) {
  // The number has to be read before Close; afterwards it names a port where nothing listens.
  const int dead = proxy1_.port();
  proxy1_.Close();
  WriteIni("SerProxy=YES\r\nCom1IpAddr=CLIENT\r\nCom1IpPort=" + std::to_string(dead) + "\r\n");
  ASSERT_TRUE(COM_OPEN(1, 1000));
  keys_->PushKey('x');
  EXPECT_FALSE(COM_INIT(1, 9600, "N", 8, 1));
  // Five blanks and 47 characters of text make 52; the next check covers the remaining 28 of the
  // 80 columns.
  EXPECT_EQ(Row(7).substr(0, 52), "     Can't connect with 127.0.0.1: Connection failed");
  EXPECT_EQ(Row(7).substr(52), std::string(28, ' '));
  EXPECT_EQ(Row(8).substr(0, 41), "     Press a key to terminate the program");
  EXPECT_EQ(keys_->pending_keys(), 0u);
  EXPECT_EQ(COMHANDLE(1), 0);
  // After the failed connect the port answers like one that was never initialised.
  EXPECT_EQ(COM_SEND(1, "T\r\n"), 0);
  EXPECT_EQ(COM_READ(1, 1), "");
  EXPECT_FALSE(COM_CLOSE(1));
}

TEST_F(TunnelFacadeTest, SettingsThatNameNoProxyFailCleanly) {
  struct Case {
    std::string lines;
    std::string shown;
  };
  // The first four rows have an address but no usable port: not a number, zero, above 65535, or
  // missing. The last has no address, so the lookup fails and nothing stands before the colon.
  const Case cases[] = {
      {"Com1IpAddr=CLIENT\r\nCom1IpPort=abc\r\n", "127.0.0.1: Connection failed"},
      {"Com1IpAddr=CLIENT\r\nCom1IpPort=0\r\n", "127.0.0.1: Connection failed"},
      {"Com1IpAddr=CLIENT\r\nCom1IpPort=70000\r\n", "127.0.0.1: Connection failed"},
      {"Com1IpAddr=CLIENT\r\n", "127.0.0.1: Connection failed"},
      {"Com1IpPort=4001\r\n", ": Generic error in GetHostByName()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    testing_support::ResetSerialLink();
    // Wipes the previous row's message, which could otherwise satisfy the check for this one.
    console::ClearScreen();
    WriteIni("SerProxy=YES\r\n" + c.lines);
    ASSERT_TRUE(COM_OPEN(1));
    keys_->PushKey('x');
    EXPECT_FALSE(COM_INIT(1, 9600, "N", 8, 1));
    const std::string line = "Can't connect with " + c.shown;
    EXPECT_EQ(Row(7).substr(5, line.size()), line);
    EXPECT_EQ(COMHANDLE(1), 0);
  }
}

// Both ports use one connection slot: initialising port 2 replaces the connection made for port 1,
// and both handles read 1. The test then shows what each port sees once that shared connection is
// closed through port 1.
TEST_F(TunnelFacadeTest, PortsOneAndTwoShareTheConnectionMadeForPortTwo) {
  WriteTunnelIni();
  ASSERT_TRUE(COM_OPEN(1));
  ASSERT_TRUE(COM_INIT(1, 9600, "N", 8, 1));
  ASSERT_TRUE(COM_INIT(2, 9600, "N", 8, 1));
  // Accept still succeeds for the replaced connection, because it was already waiting in the
  // listener's queue.
  platform::TcpConnection first = proxy1_.Accept(1000);
  platform::TcpConnection second = proxy2_.Accept(1000);
  ASSERT_TRUE(first.is_open());
  ASSERT_TRUE(second.is_open());
  EXPECT_EQ(COMHANDLE(1), 1);
  EXPECT_EQ(COMHANDLE(2), 1);

  char got[8];
  // A Receive result of 0 means the other side closed the connection, as opposed to a timeout.
  EXPECT_EQ(first.Receive(got, sizeof got, 1000), 0);  // replaced, so closed
  EXPECT_EQ(COM_SEND(1, "T\r\n"), 3);
  ASSERT_EQ(second.Receive(got, sizeof got, 1000), 3);
  EXPECT_EQ(std::string(got, 3), "T\r\n");
  ASSERT_EQ(second.Send("Q", 1000), 1);
  EXPECT_EQ(COM_READ(1, 1), "Q");

  // Closing port 1 closes the one connection, which is port 2's.
  EXPECT_TRUE(COM_CLOSE(1));
  EXPECT_EQ(COMHANDLE(1), 0);
  EXPECT_EQ(second.Receive(got, sizeof got, 1000), 0);
  EXPECT_EQ(COMHANDLE(2), 1);
  // Port 2 still has its handle, and COM_SEND answers 3 although the connection has ended, so the
  // result does not prove delivery.
  EXPECT_EQ(COM_SEND(2, "T\r\n"), 3);
  // A read long enough that waiting out its limit would take seconds.
  const int count = static_cast<int>(testing_support::kLongReadCount);
  auto start = std::chrono::steady_clock::now();
  // On the ended connection the read returns blanks for the full count at once, without waiting
  // out its limit.
  EXPECT_EQ(COM_READ(2, count), std::string(count, ' '));
  EXPECT_LT(ElapsedMs(start), testing_support::kHangSlackMs);
  EXPECT_TRUE(COM_CLOSE(2));
  EXPECT_EQ(COMHANDLE(2), 0);
}

TEST_F(TunnelFacadeTest, SocketSupportStartsPerAttemptAndIsReleasedPerClose) {
  WriteTunnelIni();
  ASSERT_TRUE(COM_OPEN(1));
  ASSERT_TRUE(COM_INIT(1, 9600, "N", 8, 1));
  ASSERT_TRUE(COM_INIT(2, 9600, "N", 8, 1));
  // Two attempts count twice, even though the ports share one connection. Each COM_CLOSE gives
  // back one start.
  EXPECT_EQ(platform::SocketStartCount(), 2);
  EXPECT_TRUE(COM_CLOSE(2));
  EXPECT_EQ(platform::SocketStartCount(), 1);
  // After a close the port initialises afresh, with a new connection.
  ASSERT_TRUE(COM_INIT(2, 9600, "N", 8, 1));
  EXPECT_EQ(platform::SocketStartCount(), 2);
  // Takes the connection of the first COM_INIT on port 2, still queued at the listener. The next
  // Accept can then only return the fresh one.
  proxy2_.Accept(1000);
  EXPECT_TRUE(proxy2_.Accept(1000).is_open());
}

// The store knows no proxy settings for port 3: asking ends the program on its check screen
// before any connection is tried. Runs in a child process, since the program really ends.
TEST_F(TunnelFacadeTest, PortThreeEndsTheProgramBeforeAnyConnect) {
  WriteTunnelIni();
  // The child inherits the console, the queued state and the working directory, but its memory is
  // separate, so it reports back through seen.txt.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    keys_->PushKey('x');
    // The exit step runs while the program ends, which is the last chance to record the screen and
    // the number of socket starts.
    platform::AddExitStep([] {
      std::string seen;
      for (int row = 0; row < 4; ++row) seen += console::GetScreen().RowText(row) + "\n";
      seen += "starts " + std::to_string(platform::SocketStartCount()) + "\n";
      platform::ReplaceFileContents("seen.txt", seen);
    });
    COM_OPEN(3);
    COM_INIT(3, 9600, "N", 8, 1);
    _exit(7);  // never reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status is meaningful only after a normal exit, so this is checked first. A 7 would
  // mean that COM_INIT had returned.
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto seen = platform::ReadWholeFile("seen.txt");
  ASSERT_TRUE(seen.has_value());
  EXPECT_NE(seen->find("Testerze sprawdz parametr  COM3_ADDR"), std::string::npos) << *seen;
  EXPECT_NE(seen->find("starts 0\n"), std::string::npos) << *seen;
  // The listener is shared with the child, so a connect made there would show up here.
  EXPECT_FALSE(proxy1_.Accept(50).is_open());
}

}  // namespace
}  // namespace seriallink
