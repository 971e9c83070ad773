// The driver's handle table and the settings it puts on a real pseudo-terminal.
#include "seriallink/serial_driver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/pseudo_terminal.h"
#include "tests/support/process_state.h"
#include "tests/support/scale_lines.h"
#include "tests/support/temp_dir.h"

namespace seriallink {
namespace {

using platform::SerialLineSettings;

class SerialDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::ResetSerialLink(); }
  void TearDown() override { testing_support::ResetSerialLink(); }

  // A new pty linked into the working directory as `name`.
  platform::PseudoTerminal& AddPty(const std::string& name) { return scales_.Add(name); }

  // Everything the program wrote to the pty so far.
  static std::string Drain(platform::PseudoTerminal& pty) {
    return testing_support::ScaleLines::Received(pty, 100);
  }

  testing_support::ScopedWorkDir dir_;
  testing_support::ScaleLines scales_;
};

TEST_F(SerialDriverTest, HandlesStartAt256AndAreNeverReused) {
  AddPty("com1");
  const int32_t first = INIT_PORT("com1", 9600, 8, 0, 1, 8000);
  EXPECT_EQ(first, 256);
  EXPECT_TRUE(ISWORKING(first));
  EXPECT_TRUE(UNINT_PORT(first));
  EXPECT_FALSE(UNINT_PORT(first));
  EXPECT_FALSE(ISWORKING(first));
  EXPECT_EQ(INIT_PORT("com1", 9600, 8, 0, 1, 8000), 257);
}

TEST_F(SerialDriverTest, FailedOpenUsesUpAHandleAndFreesItsSlot) {
  ASSERT_EQ(platform::MakeDirectory("com2"), 0);
  EXPECT_EQ(INIT_PORT("com2", 9600, 8, 0, 1, 8000), 0);  // handle 256 taken and dropped
  AddPty("com1");
  const int32_t handle = INIT_PORT("com1", 9600, 8, 0, 1, 8000);
  EXPECT_EQ(handle, 257);
  // The failed call left no slot behind: 19 more ports still fit.
  for (int i = 0; i < 19; ++i) {
    AddPty("com" + std::to_string(30 + i));
    EXPECT_NE(INIT_PORT("com" + std::to_string(30 + i), 9600, 8, 0, 1, 8000), 0) << i;
  }
}

TEST_F(SerialDriverTest, TwentyPortsFillTheTableAndAFullTableTakesNoHandle) {
  std::vector<int32_t> handles;
  for (int i = 1; i <= kPortSlots; ++i) {
    AddPty("com" + std::to_string(i));
    handles.push_back(INIT_PORT("com" + std::to_string(i), 9600, 8, 0, 1, 8000));
    EXPECT_EQ(handles.back(), 255 + i);
  }
  AddPty("com21");
  EXPECT_EQ(INIT_PORT("com21", 9600, 8, 0, 1, 8000), 0);
  EXPECT_EQ(INIT_PORT("com21", 9600, 8, 0, 1, 8000), 0);
  // A freed slot is used again, under the counter's next value.
  EXPECT_TRUE(UNINT_PORT(handles[4]));
  const int32_t again = INIT_PORT("com21", 9600, 8, 0, 1, 8000);
  EXPECT_EQ(again, 256 + kPortSlots);
  EXPECT_TRUE(ISWORKING(again));
  for (int32_t handle : handles) {
    EXPECT_EQ(ISWORKING(handle), handle != handles[4]) << handle;
  }
}

TEST_F(SerialDriverTest, UnknownHandlesAreRefusedWithoutTouchingTheBuffer) {
  AddPty("com1");
  const int32_t open_handle = INIT_PORT("com1", 9600, 8, 0, 1, 8000);
  const int32_t closed_handle = INIT_PORT("com1", 9600, 8, 0, 1, 8000);  // busy: refused
  ASSERT_EQ(closed_handle, 0);
  AddPty("com2");
  const int32_t freed = INIT_PORT("com2", 9600, 8, 0, 1, 8000);
  ASSERT_TRUE(UNINT_PORT(freed));
  for (int32_t handle : {0, -1, 255, freed, open_handle + 100}) {
    SCOPED_TRACE(handle);
    char buffer[4] = {'x', 'y', 'z', 'w'};
    EXPECT_FALSE(ISWORKING(handle));
    EXPECT_EQ(INCHR(handle, 3, buffer), 0);
    EXPECT_EQ(std::string(buffer, 4), "xyzw");
    EXPECT_EQ(INBUFSIZE(handle), 0);
    EXPECT_FALSE(OUTBUFCLR(handle));
    EXPECT_FALSE(OUTCHR(handle, "A", 1));
    EXPECT_FALSE(UNINT_PORT(handle));
  }
  EXPECT_TRUE(ISWORKING(open_handle));
}

// A pty shows speed and stop bits; it keeps 8 data bits without parity whatever is asked, so
// those two are checked on the port object.
TEST_F(SerialDriverTest, LineSettingsReachThePortAndTheDevice) {
  struct Case {
    int32_t speed, data_bits, parity_code, stop_bits;
    SerialLineSettings held;
    uint8_t device_stop_bits;
  };
  const Case cases[] = {
      {9600, 8, 0, 1, {9600, 8, platform::kParityNone, platform::kOneStopBit}, 0},
      {1200, 7, 1, 2, {1200, 7, platform::kParityOdd, platform::kTwoStopBits}, 2},
      {2400, 8, 2, 1, {2400, 8, platform::kParityMark, platform::kOneStopBit}, 0},
      {4800, 8, 3, 1, {4800, 8, platform::kParityEven, platform::kOneStopBit}, 0},
      // One and a half stop bits go out as two.
      {9600, 8, 0, 0, {9600, 8, platform::kParityNone, platform::kOneAndHalfStopBits}, 2},
      {9600, 8, 0, 3, {9600, 8, platform::kParityNone, platform::kOneAndHalfStopBits}, 2},
      // The low 8 bits count: 256 + 3 is even parity, 256 + 1 one stop bit.
      {9600, 256 + 8, 256 + 3, 256 + 1, {9600, 8, platform::kParityEven, platform::kOneStopBit}, 0},
  };
  platform::PseudoTerminal& pty = AddPty("com1");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.speed << " " << c.data_bits << " " << c.parity_code << " " << c.stop_bits);
    const int32_t handle =
        INIT_PORT("com1", c.speed, c.data_bits, c.parity_code, c.stop_bits, 8000);
    ASSERT_NE(handle, 0);
    SerialLineSettings held;
    ASSERT_TRUE(LineSettingsOfHandle(handle, &held));
    EXPECT_EQ(held.baud_rate, c.held.baud_rate);
    EXPECT_EQ(held.byte_size, c.held.byte_size);
    EXPECT_EQ(held.parity, c.held.parity);
    EXPECT_EQ(held.stop_bits, c.held.stop_bits);
    SerialLineSettings seen;
    ASSERT_TRUE(pty.GetLineSettings(&seen));
    EXPECT_EQ(seen.baud_rate, c.held.baud_rate);
    EXPECT_EQ(seen.stop_bits, c.device_stop_bits);
    EXPECT_TRUE(UNINT_PORT(handle));
  }
}

TEST_F(SerialDriverTest, UnknownParityCodeKeepsTheSlotsParity) {
  AddPty("com1");
  SerialLineSettings seen;
  int32_t handle = INIT_PORT("com1", 9600, 8, 4, 1, 8000);  // a slot never used: none
  ASSERT_TRUE(LineSettingsOfHandle(handle, &seen));
  EXPECT_EQ(seen.parity, platform::kParityNone);
  ASSERT_TRUE(UNINT_PORT(handle));
  handle = INIT_PORT("com1", 9600, 8, 3, 1, 8000);  // even, in slot 0
  ASSERT_TRUE(UNINT_PORT(handle));
  handle = INIT_PORT("com1", 9600, 8, 7, 1, 8000);  // slot 0 again: still even
  ASSERT_TRUE(LineSettingsOfHandle(handle, &seen));
  EXPECT_EQ(seen.parity, platform::kParityEven);
}

TEST_F(SerialDriverTest, RefusedSettingGivesNoHandle) {
  AddPty("com1");
  EXPECT_EQ(INIT_PORT("com1", 12345, 8, 0, 1, 8000), 0);  // no such line speed
  EXPECT_EQ(INIT_PORT("com1", 9600, 9, 0, 1, 8000), 0);   // no such data bits
  // Nothing was left open: the device can be had again.
  EXPECT_EQ(INIT_PORT("com1", 9600, 8, 0, 1, 8000), 258);
}

// The results stay plain, but why a call failed is kept: the stage, the system's own number, the
// suite's code and the device, for the failed INIT_PORT (handle 0) and for an open handle.
TEST_F(SerialDriverTest, TheLastPortErrorKeepsTheSystemsReport) {
  AddPty("com1");
  ASSERT_EQ(platform::ReplaceFileContents("com2", "not a tty"), 0);
  ASSERT_EQ(platform::MakeDirectory("com3"), 0);
  const int32_t holder = INIT_PORT("com1", 9600, 8, 0, 1, 8000);
  ASSERT_NE(holder, 0);
  struct Case {
    std::string device;
    int32_t speed;
    int32_t stage;
    platform::SystemError system;
  };
  const Case cases[] = {
      {"/nonexistent/ttyX", 9600, 8, {2, ENOENT, "open", "/nonexistent/ttyX"}},
      {"com2", 9600, 14, {31, ENOTTY, "get settings", "com2"}},
      {"com3", 9600, 8, {5, EISDIR, "open", "com3"}},
      {"com1",
       9600,
       8,
       {5, EBUSY, "open", "com1"}},  // held by the handle above: access denied, as on Windows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    EXPECT_EQ(INIT_PORT(c.device, c.speed, 8, 0, 1, 8000), 0);
    const PortError error = LastPortError(0);
    EXPECT_EQ(error.code, c.stage);
    EXPECT_EQ(error.system.code, c.system.code);
    EXPECT_EQ(error.system.native, c.system.native);
    EXPECT_EQ(error.system.operation, c.system.operation);
    EXPECT_EQ(error.system.subject, c.system.subject);
  }
  ASSERT_TRUE(UNINT_PORT(holder));
  const PortError refused_speed = (INIT_PORT("com1", 12345, 8, 0, 1, 8000), LastPortError(0));
  EXPECT_EQ(refused_speed.code, 1);
  EXPECT_EQ(refused_speed.system.native, EINVAL);
  EXPECT_EQ(refused_speed.system.operation, "set settings");

  // A good open forgets the failure before it; the handle's own errors start empty.
  const int32_t handle = INIT_PORT("com1", 9600, 8, 0, 1, 8000);
  ASSERT_NE(handle, 0);
  EXPECT_EQ(LastPortError(0).code, 0);
  EXPECT_EQ(LastPortError(handle).code, 0);
  ASSERT_TRUE(UNINT_PORT(handle));
}

// A refused call leaves the slot with the last settings that worked, so the next call for a
// good device and speed is not refused for what the one before asked.
TEST_F(SerialDriverTest, RefusedCallDoesNotSpoilTheSlotsNextOpen) {
  struct Case {
    std::string device;  // what the refused call names
    int32_t speed, data_bits;
  };
  ASSERT_EQ(platform::MakeDirectory("com2"), 0);  // a device that cannot be opened
  const Case cases[] = {
      {"com1", 12345, 8}, {"com1", 14400, 8}, {"com1", 9600, 9},
      {"com2", 12345, 8}, {"com2", 14400, 8}, {"com2", 9600, 9},
  };
  platform::PseudoTerminal& pty = AddPty("com1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device + " " + std::to_string(c.speed) + " " + std::to_string(c.data_bits));
    EXPECT_EQ(INIT_PORT(c.device, c.speed, c.data_bits, 0, 1, 8000), 0);
    const int32_t handle = INIT_PORT("com1", 2400, 8, 0, 1, 8000);
    ASSERT_NE(handle, 0);
    SerialLineSettings seen;
    ASSERT_TRUE(pty.GetLineSettings(&seen));
    EXPECT_EQ(seen.baud_rate, 2400);
    ASSERT_TRUE(UNINT_PORT(handle));
  }
}

TEST_F(SerialDriverTest, EveryByteValuePassesBothWaysUnchanged) {
  platform::PseudoTerminal& pty = AddPty("com1");
  const int32_t handle = INIT_PORT("com1", 9600, 8, 0, 1, 8000);
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);

  EXPECT_TRUE(OUTCHR(handle, all, 1));  // the length argument is not consulted
  EXPECT_EQ(Drain(pty), all);

  ASSERT_EQ(pty.Write(all.data(), all.size()), 256);
  std::string received(256, ' ');
  int32_t got = 0;
  while (got < 256) {
    const int32_t n = INCHR(handle, 256 - got, received.data() + got);
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_EQ(received, all);
}

TEST_F(SerialDriverTest, InputCountAndOutputPurge) {
  platform::PseudoTerminal& pty = AddPty("com1");
  const int32_t handle = INIT_PORT("com1", 9600, 8, 0, 1, 8000);
  EXPECT_EQ(INBUFSIZE(handle), 0);
  ASSERT_EQ(pty.Write("S S 12", 6), 6);
  for (int i = 0; i < 100 && INBUFSIZE(handle) < 6; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(INBUFSIZE(handle), 6);
  EXPECT_TRUE(OUTBUFCLR(handle));
  EXPECT_EQ(INBUFSIZE(handle), 6);  // input is left alone
  char buffer[6];
  EXPECT_EQ(INCHR(handle, 6, buffer), 6);
  EXPECT_EQ(INBUFSIZE(handle), 0);
}

TEST_F(SerialDriverTest, EmptyTextWritesNothing) {
  platform::PseudoTerminal& pty = AddPty("com1");
  const int32_t handle = INIT_PORT("com1", 9600, 8, 0, 1, 8000);
  EXPECT_TRUE(OUTCHR(handle, "", 5));
  EXPECT_EQ(Drain(pty), "");
}

TEST_F(SerialDriverTest, PortHeldOpenIsNotOpenedTwice) {
  AddPty("com1");
  const int32_t first = INIT_PORT("com1", 9600, 8, 0, 1, 8000);
  ASSERT_NE(first, 0);
  EXPECT_EQ(INIT_PORT("com1", 9600, 8, 0, 1, 8000), 0);
  ASSERT_TRUE(UNINT_PORT(first));
  EXPECT_NE(INIT_PORT("com1", 9600, 8, 0, 1, 8000), 0);
}

}  // namespace
}  // namespace seriallink
