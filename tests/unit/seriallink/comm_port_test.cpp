// The port object's errors, each with the stage code that names it.
#include "seriallink/comm_port.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "platform/files.h"
#include "platform/pseudo_terminal.h"
#include "tests/support/temp_dir.h"

namespace seriallink {
namespace {

// The code of the port error that `action` raises; 0 when it raises none.
int32_t ErrorCodeOf(const std::function<void()>& action, int32_t* os_error = nullptr) {
  // Only ECommError is caught. Any other exception leaves this helper and fails the test, so a
  // result of 0 means that the action really returned.
  try {
    action();
  } catch (const ECommError& error) {
    // The caller's variable is written only when a port error was caught, so it has to be
    // initialised before the call.
    if (os_error != nullptr) *os_error = error.OSError();
    return error.ErrorCode();
  }
  return 0;
}

// Gives each test a pseudo-terminal reachable as "com1". Members are built in declaration order
// and destroyed in reverse, so the directory holding the link exists before the terminal and
// outlives it.
class CommPortTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so the tests can rely on the link being
  // there.
  void SetUp() override {
    ASSERT_TRUE(pty_.Create());
    ASSERT_EQ(pty_.LinkAs("com1"), 0);
  }

  testing_support::ScopedWorkDir dir_;
  platform::PseudoTerminal pty_;
};

TEST_F(CommPortTest, StartsClosedOnCom1At9600EightNoneOne) {
  TCommPort port;
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.PortName(), "COM1");
  // The last value is a code, not a count: 0 is one stop bit.
  EXPECT_EQ(port.LineSettings(), (platform::SerialLineSettings{9600, 8, 0, 0}));
}

TEST_F(CommPortTest, ClosedPortRefusesIo) {
  TCommPort port;
  char buffer[4];
  EXPECT_EQ(ErrorCodeOf([&] { port.Write("A", 1); }), ECommError::kNotOpen);
  EXPECT_EQ(ErrorCodeOf([&] { port.Read(buffer, 1); }), ECommError::kNotOpen);
  EXPECT_EQ(ErrorCodeOf([&] { port.PurgeOutput(); }), ECommError::kNotOpen);
  EXPECT_EQ(ErrorCodeOf([&] { port.InQueueCount(); }), ECommError::kNotOpen);
  // Settings on a closed port are only stored.
  EXPECT_EQ(ErrorCodeOf([&] { port.SetBaudRate(12345); }), 0);
  // The same 12345 is refused with kBaudRate once the port is open, as the rename test below
  // shows.
  EXPECT_EQ(port.LineSettings().baud_rate, 12345);
}

TEST_F(CommPortTest, OpenFailuresNameTheirStage) {
  ASSERT_EQ(platform::ReplaceFileContents("com2", "not a tty"), 0);
  ASSERT_EQ(platform::MakeDirectory("com3"), 0);
  struct Case {
    const char* name;
    int32_t code;
    int os_error;
  };
  const Case cases[] = {
      {"com2", ECommError::kGetState, ENOTTY},  // a regular file opens but has no line
      {"com3", ECommError::kOpen, EISDIR},
      {"/nonexistent/ttyX", ECommError::kOpen, ENOENT},
      {"com0", ECommError::kOpen, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCommPort port;
    port.SetPortName(c.name);
    // Starting from 0, this can match a row's system error only if Open raised an error that
    // carries it.
    int32_t os_error = 0;
    EXPECT_EQ(ErrorCodeOf([&] { port.Open(); }, &os_error), c.code);
    EXPECT_EQ(os_error, c.os_error);
    EXPECT_FALSE(port.IsOpen());
  }
}

TEST_F(CommPortTest, OpenPortRefusesARenameAndBadSettingsKeepingTheOldValues) {
  TCommPort port;
  port.SetPortName("com1");
  port.Open();
  ASSERT_TRUE(port.IsOpen());
  port.Open();  // nothing happens when already open
  EXPECT_EQ(ErrorCodeOf([&] { port.SetPortName("com2"); }), ECommError::kPortNameWhileOpen);
  EXPECT_EQ(ErrorCodeOf([&] { port.SetBaudRate(12345); }), ECommError::kBaudRate);
  EXPECT_EQ(ErrorCodeOf([&] { port.SetByteSize(9); }), ECommError::kByteSize);
  EXPECT_EQ(ErrorCodeOf([&] { port.SetParity(9); }), ECommError::kParity);
  EXPECT_EQ(ErrorCodeOf([&] { port.SetStopBits(9); }), ECommError::kStopBits);
  // Five refusals later, both the port's own record and the device must still hold the old line,
  // so a refused setter may not leave a half-applied value in either.
  EXPECT_EQ(port.LineSettings(), (platform::SerialLineSettings{9600, 8, 0, 0}));
  platform::SerialLineSettings seen;
  ASSERT_TRUE(pty_.GetLineSettings(&seen));
  EXPECT_EQ(seen, (platform::SerialLineSettings{9600, 8, 0, 0}));

  port.SetBaudRate(2400);
  ASSERT_TRUE(pty_.GetLineSettings(&seen));
  EXPECT_EQ(seen.baud_rate, 2400);
  // No call here sets timeouts, so 15 and 250 are values the port supplies itself.
  EXPECT_EQ(port.Timeouts().read_interval, 15u);
  EXPECT_EQ(port.Timeouts().read_total_constant, 250u);
}

TEST_F(CommPortTest, KeepsLineValuesAcrossCloseAndOpen) {
  TCommPort port;
  port.SetPortName("com1");
  port.SetBaudRate(1200);
  port.SetParity(platform::kParityEven);
  port.Open();
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  // Speed and parity were given before the first Open, these two between Close and the second. All
  // four must be in force afterwards, so Close may not reset anything.
  port.SetByteSize(7);
  port.SetStopBits(platform::kTwoStopBits);
  port.Open();
  EXPECT_EQ(port.LineSettings(),
            (platform::SerialLineSettings{1200, 7, platform::kParityEven, platform::kTwoStopBits}));
  platform::SerialLineSettings seen;
  ASSERT_TRUE(pty_.GetLineSettings(&seen));
  // Only speed and stop bits are read back from the device, because a pseudo-terminal keeps 8 data
  // bits and no parity whatever is asked.
  EXPECT_EQ(seen.baud_rate, 1200);
  EXPECT_EQ(seen.stop_bits, platform::kTwoStopBits);
}

TEST_F(CommPortTest, ShortReadEndsWithAZeroByteAndLeavesTheRest) {
  TCommPort port;
  port.SetPortName("com1");
  port.Open();
  ASSERT_EQ(pty_.Write("AB", 2), 2);
  char buffer[6] = {'-', '-', '-', '-', '-', '-'};
  // Five bytes are asked for and two come: index 2 takes the zero byte and indexes 3 to 5 keep
  // their dashes.
  EXPECT_EQ(port.Read(buffer, 5), 2);
  // The explicit length 6 is needed because building the string from a bare literal would stop at
  // the embedded zero byte.
  EXPECT_EQ(std::string(buffer, 6), std::string("AB\0---", 6));
  // All requested bytes arrived: nothing more is written.
  ASSERT_EQ(pty_.Write("CD", 2), 2);
  EXPECT_EQ(port.Read(buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 6), std::string("CD\0---", 6));
}

}  // namespace
}  // namespace seriallink
