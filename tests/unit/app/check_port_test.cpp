// The port as the modes without a screen use it, on real pseudo-terminals: what was waiting is
// dropped, a capture keeps only the bytes that came, and its waits are the ones asked for.
#include "app/check_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/scale_commands.h"
#include "platform/ascii.h"
#include "seriallink/port_facade.h"
#include "tests/support/scale_fixture.h"

namespace app {
namespace {

using app_scale_test::ScaleTest;
using app_scale_test::ScriptedScale;
using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Waits until the program's side of the line holds n bytes.
void AwaitWaiting(int port, int n) {
  for (int i = 0; i < 300 && seriallink::COM_COUNT(port) < n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(seriallink::COM_COUNT(port), n);
}

TEST_F(ScaleTest, WhatWaitsWhenThePortOpensIsDiscarded) {
  platform::PseudoTerminal& pty = AddScale(1);
  // Left on the line by a previous program.
  pty.Write("\nS S", 4);
  ASSERT_TRUE(OpenCheckPort(1, 9600, LineFormat{}, nullptr));
  AwaitWaiting(1, 4);
  EXPECT_EQ(DiscardWaiting(1, nullptr), "\nS S");
  EXPECT_EQ(seriallink::COM_COUNT(1), 0);
  EXPECT_EQ(DiscardWaiting(1, nullptr), "");
}

// The screen's capture shows a quiet read's zero byte in the reply; the bytes that came are kept
// beside it.
TEST_F(ScaleTest, ScreenCaptureKeepsTheBytesThatCameBesideItsReply) {
  platform::PseudoTerminal& pty = AddScale(1);
  ASSERT_TRUE(seriallink::COM_OPEN(1) && seriallink::COM_INIT(1, 9600, "N", 8, 1));
  ScriptedScale scale(pty, {"AB"});
  SendLine(1, "X\r\n");
  const Capture capture = CollectReplyCapture(1);
  // The zero byte follows when the reply came within the capture's 10 ms window (a busy machine
  // may deliver it later, and then a quiet pause ends the capture without one).
  EXPECT_TRUE(capture.reply == std::string("AB\0", 3) || capture.reply == "AB")
      << platform::ascii::EscapeBytes(capture.reply);
  EXPECT_EQ(capture.bytes, "AB");
  EXPECT_EQ(capture.received, 2);
}

TEST_F(ScaleTest, CaptureWaitsForTheFirstByteOnlyAsLongAsAsked) {
  AddScale(1);
  ASSERT_TRUE(OpenCheckPort(1, 9600, LineFormat{}, nullptr));
  // The reference: the driver's own read limit on the same silent line.
  auto start = Clock::now();
  int received = 0;
  seriallink::ReadReceived(1, 1, seriallink::ReadWaitMs(1), &received);
  const int64_t read_limit = MsSince(start);
  ASSERT_EQ(received, 0);

  CaptureLimits limits;
  limits.first_byte_ms = 40;
  limits.quiet_ms = kReplyPauseMs;
  limits.quiet_after_unclean_ms = kReplyPauseMs;
  start = Clock::now();
  const Capture capture = CaptureWithin(1, limits);
  const int64_t took = MsSince(start);
  EXPECT_EQ(capture.bytes, "");
  EXPECT_EQ(capture.reply, "");  // no filler
  EXPECT_EQ(capture.first_byte_ms, -1);
  EXPECT_GE(took, 40);
  EXPECT_LT(took * 3, read_limit) << took << " ms against the read limit's " << read_limit;
}

// Once a byte came that no clean line holds, the capture waits only the short quiet time; a
// reply that may still become a clean line gets the whole pause, and a line end ends it at once.
TEST_F(ScaleTest, CaptureEndsSoonerAfterNoiseThanInsideALine) {
  platform::PseudoTerminal& pty = AddScale(1);
  ASSERT_TRUE(OpenCheckPort(1, 9600, LineFormat{}, nullptr));
  CaptureLimits limits;
  limits.first_byte_ms = 1000;
  limits.quiet_ms = 300;
  limits.quiet_after_unclean_ms = 30;
  const std::string sent[] = {"S S 1", "S\x80S", "ES\r\n"};
  int64_t took[3] = {};
  for (int i = 0; i < 3; ++i) {
    pty.Write(sent[i].data(), sent[i].size());
    const auto start = Clock::now();
    EXPECT_EQ(CaptureWithin(1, limits).bytes, sent[i]);
    took[i] = MsSince(start);
  }
  EXPECT_GE(took[0], 300);
  EXPECT_GE(took[1], 30);
  EXPECT_LT(took[1] * 3, took[0]) << took[1] << " ms after noise, " << took[0] << " in a line";
  EXPECT_LT(took[2], took[1]) << took[2] << " ms after a line end";
}

// A pty keeps no line format of its own; what the port asked for shows in the flags that stay,
// and the simulated scale reads it from there.
TEST_F(ScaleTest, PortIsSetToTheLineFormatAsked) {
  platform::PseudoTerminal& pty = AddScale(1);
  struct Case {
    LineFormat line;
    platform::SerialLineSettings seen;
  };
  const Case cases[] = {
      {{7, 'E', 1}, {2400, 7, platform::kParityEven, platform::kOneStopBit}},
      {{7, 'O', 2}, {2400, 7, platform::kParityOdd, platform::kTwoStopBits}},
      {{8, 'N', 1}, {2400, 8, platform::kParityNone, platform::kOneStopBit}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(OpenCheckPort(1, 2400, c.line, nullptr)) << c.line.Name();
    platform::SerialLineSettings seen;
    ASSERT_TRUE(pty.GetLineSettings(&seen));
    EXPECT_EQ(seen, c.seen) << c.line.Name();
  }
}

TEST(StartupAnswerWaitTest, ScaleDelayAndAShortReplyOnTheLine) {
  struct Case {
    int speed;
    LineFormat line;
    int bits;
    int wait_ms;
  };
  const Case cases[] = {
      {9600, {8, 'N', 1}, 10, 30 + 5},   // 40 bits: 4.17 ms, rounded up
      {1200, {7, 'E', 1}, 10, 30 + 34},  // 33.3 ms
      {2400, {8, 'O', 2}, 12, 30 + 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrameBits(c.line), c.bits) << c.line.Name();
    EXPECT_EQ(StartupAnswerWaitMs(c.speed, c.line), c.wait_ms) << c.speed << " " << c.line.Name();
  }
}

}  // namespace
}  // namespace app
