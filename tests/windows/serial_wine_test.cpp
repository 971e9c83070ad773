// The serial port driver on a Windows COM port against the simulated scale: init, tare and the
// read time-outs that COMMTIMEOUTS keep. Run by wine_serial_test.py, which links the simulator's
// pseudo-terminal as the wine prefix's COM port and names the port in SCALETEST_WINE_COM.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/serial.h"
#include "seriallink/serial_driver.h"
#include "tests/support/process_state.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class WineSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* port = std::getenv("SCALETEST_WINE_COM");
    ASSERT_NE(port, nullptr) << "run by wine_serial_test.py, which links the scale as a COM port";
    port_ = port;
    testing_support::ResetSerialLink();
    handle_ = seriallink::INIT_PORT(port_, 9600, 8, 0, 1, 4096);
    ASSERT_NE(handle_, 0) << port_;
  }
  void TearDown() override { testing_support::ResetSerialLink(); }

  // Everything the scale sends until the line stays quiet for a read's time-out.
  std::string Reply() {
    std::string reply;
    char buffer[64];
    for (int n; (n = seriallink::INCHR(handle_, 1, buffer)) > 0;) reply.append(buffer, n);
    return reply;
  }

  std::string port_;
  int32_t handle_ = 0;
};

TEST_F(WineSerial, InitSettingsAndTareReply) {
  platform::SerialLineSettings settings;
  ASSERT_TRUE(seriallink::LineSettingsOfHandle(handle_, &settings));
  EXPECT_EQ(settings,
            (platform::SerialLineSettings{9600, 8, platform::kParityNone, platform::kOneStopBit}));
  EXPECT_EQ(seriallink::INBUFSIZE(handle_), 0);
  ASSERT_TRUE(seriallink::OUTCHR(handle_, "C0\r\n", 4));
  ASSERT_TRUE(seriallink::OUTCHR(handle_, "T\r\n", 3));
  EXPECT_EQ(Reply(), "T S       0.000 kg\r\n");
  ASSERT_TRUE(seriallink::OUTCHR(handle_, "SI\r\n", 4));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_GT(seriallink::INBUFSIZE(handle_), 0);
  EXPECT_EQ(Reply().substr(0, 3), "S S");
  EXPECT_TRUE(seriallink::OUTBUFCLR(handle_));
  EXPECT_TRUE(seriallink::UNINT_PORT(handle_));
  EXPECT_FALSE(seriallink::ISWORKING(handle_));
}

TEST_F(WineSerial, ASilentReadEndsAfterItsTotalLimit) {
  // C0 gets no answer: a read of n bytes waits 250 ms + 1 ms per byte in all.
  ASSERT_TRUE(seriallink::OUTCHR(handle_, "C0\r\n", 4));
  for (int count : {1, 100}) {
    char buffer[128] = {1};
    const auto start = Clock::now();
    EXPECT_EQ(seriallink::INCHR(handle_, count, buffer), 0);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, milliseconds(250 + count - 2)) << count;  // a tick of rounding at most
    EXPECT_LT(took, milliseconds(5000)) << count;
    EXPECT_EQ(buffer[0], '\0');
  }
}

TEST_F(WineSerial, AReadEndsSoonAfterTheLineFallsQuietWithinAReply) {
  // The scale sends its 20-byte reply in two parts with 200 ms between them (see the script):
  // a 100-byte read ends 15 ms after the first part instead of taking both within its 350 ms.
  ASSERT_TRUE(seriallink::OUTCHR(handle_, "T\r\n", 3));
  char buffer[128];
  const int got = seriallink::INCHR(handle_, 100, buffer);
  ASSERT_EQ(got, 10);  // the second part came within the limit but after the pause
  EXPECT_EQ(std::string(buffer, got), "T S       ");
  EXPECT_EQ(buffer[got], '\0');
  EXPECT_EQ(Reply(), "0.000 kg\r\n");
}

}  // namespace
