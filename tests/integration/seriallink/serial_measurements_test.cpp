// Figures of the serial link, each with the check that makes it count: a long paced transfer
// arrives whole and in order, a reply reaches the screen model soon after its last byte, and an
// idle read loop sleeps in the kernel instead of spinning.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "app/scale_commands.h"
#include "platform/files.h"
#include "seriallink/port_facade.h"
#include "seriallink/serial_driver.h"
#include "tests/support/scalesim_process.h"
#include "tests/support/scale_fixture.h"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;
using app_scale_test::ScaleTest;

double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double CpuMs() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

using SerialMeasurements = ScaleTest;

// 20,000 bytes, every value many times in a sequence where any lost, doubled or swapped byte
// shows, sent by scalesim at 9600 baud and read one byte per call as the application reads.
TEST_F(SerialMeasurements, TwentyThousandBytesAt9600ArriveWholeAndInOrder) {
  std::string pattern(20000, '\0');
  uint32_t state = 12345;
  for (char& byte : pattern) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 16);
  }
  ASSERT_EQ(platform::ReplaceFileContents("pattern.bin", pattern), 0);
  serial_test::ScalesimProcess scalesim;
  ASSERT_TRUE(scalesim.Start({"--pace", "--reply-file", "D=pattern.bin"}));
  const int32_t handle = seriallink::INIT_PORT("com1", 9600, 8, 0, 1, 8000);
  ASSERT_NE(handle, 0);
  ASSERT_TRUE(seriallink::OUTCHR(handle, "D\r\n", 3));

  std::string received;
  received.reserve(pattern.size());
  Clock::time_point first;
  Clock::time_point last;
  char byte;
  while (seriallink::INCHR(handle, 1, &byte) == 1) {
    last = Clock::now();
    if (received.empty()) first = last;
    received.push_back(byte);
  }
  ASSERT_EQ(received.size(), pattern.size());
  EXPECT_TRUE(received == pattern) << "bytes lost, doubled or out of order";
  const double seconds = MsBetween(first, last) / 1000.0;
  std::printf("20000 bytes at 9600 baud: %.2f s from first to last byte, %.0f bytes/s, intact\n",
              seconds, static_cast<double>(received.size() - 1) / seconds);
  EXPECT_GT(seconds, 19.0);  // really paced: 10 bits a byte at 9600 baud is 20.8 s
}

// From the scale's last byte to the reply line standing in the screen model (WAGA_TARA returns
// right after writing it).
TEST_F(SerialMeasurements, ReplyLineFollowsTheLastByteQuickly) {
  platform::PseudoTerminal& pty = AddScale(1);
  ASSERT_TRUE(seriallink::COM_OPEN(1) && seriallink::COM_INIT(1, 9600, "N", 8, 1));
  std::vector<double> latencies;
  for (int i = 0; i < 20; ++i) {
    Clock::time_point last_byte;
    std::thread scale([&] {
      char command[3];
      for (size_t got = 0; got < 3;) {
        const int64_t n = pty.Read(command + got, 3 - got, 2000);
        if (n <= 0) return;
        got += static_cast<size_t>(n);
      }
      pty.Write("T S       0.000 kg\r\n", 20);
      last_byte = Clock::now();
    });
    WAGA_TARA(1);
    const auto shown = Clock::now();
    scale.join();
    ASSERT_EQ(Row(21).substr(0, 20), "T S       0.000 kg\r\n");
    latencies.push_back(MsBetween(last_byte, shown));
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("last reply byte to reply line: median %.2f ms, worst %.2f ms (20 replies)\n",
              latencies[latencies.size() / 2], latencies.back());
  // A capture that read on past the line end would wait out a 251 ms read each time.
  EXPECT_LT(latencies[latencies.size() / 2], 250.0);
}

// A reply paced at 9600 baud outlasts the 10 ms reply window; the capture goes on while the line
// delivers and takes it whole.
TEST_F(SerialMeasurements, PacedReplyIsCapturedWhole) {
  serial_test::ScalesimProcess scalesim;
  ASSERT_TRUE(scalesim.Start({"--pace"}));
  ASSERT_TRUE(seriallink::COM_OPEN(1) && seriallink::COM_INIT(1, 9600, "N", 8, 1));
  const std::string full = "T S       0.000 kg\r\n";
  const auto start = Clock::now();
  const std::string first = WAGA_TARA(1);
  const double elapsed = MsBetween(start, Clock::now());
  std::printf("tare reply paced at 9600 baud: %zu of %zu bytes in %.1f ms\n", first.size(),
              full.size(), elapsed);
  EXPECT_EQ(first, full);
  EXPECT_GE(elapsed, 19 * 10000.0 / 9600);  // the line's own time for the bytes after the first
}

// Ten seconds of reply captures on a silent line: the process must sleep in poll.
TEST_F(SerialMeasurements, IdleCaptureLoopUsesNoProcessorTime) {
  AddScale(1);
  ASSERT_TRUE(seriallink::COM_OPEN(1) && seriallink::COM_INIT(1, 9600, "N", 8, 1));
  const double cpu_before = CpuMs();
  const auto start = Clock::now();
  int captures = 0;
  while (MsBetween(start, Clock::now()) < 10000) {
    EXPECT_EQ(CollectReply(1), std::string(1, '\0'));
    ++captures;
  }
  const double cpu = CpuMs() - cpu_before;
  const double wall = MsBetween(start, Clock::now());
  std::printf("idle capture loop: %d captures in %.0f ms wall, %.1f ms processor time (%.3f%%)\n",
              captures, wall, cpu, 100.0 * cpu / wall);
  EXPECT_LT(cpu, 100.0);  // under 1%
}

}  // namespace
}  // namespace app
