// The port facade over the serial driver, on real pseudo-terminals.
#include "seriallink/port_facade.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "console/keys.h"
#include "platform/files.h"
#include "seriallink/serial_driver.h"
#include "tests/support/port_fixture.h"
#include "tests/support/time_bounds.h"

namespace seriallink {
namespace {

using seriallink_test::PortTest;
using PortFacadeTest = PortTest;
using testing_support::kLongReadCount;

// A refused port must leave the mode unsettled; the first accepted one, even port 0, settles it.
TEST_F(PortFacadeTest, OpenAcceptsPortsUpToNineAndSettlesTheModeOnce) {
  EXPECT_FALSE(COM_OPEN(10, 1000));
  EXPECT_EQ(CurrentLinkMode(), LinkMode::kUnsettled);
  EXPECT_TRUE(COM_OPEN(0));
  EXPECT_EQ(CurrentLinkMode(), LinkMode::kSerial);
  EXPECT_TRUE(COM_OPEN(1, 1000, 2, 3, 4, 5, 6));
  EXPECT_EQ(CurrentLinkMode(), LinkMode::kSerial);
  EXPECT_EQ(COMHANDLE(1), 0);  // opening records nothing
}

// Walks one port through its whole life. The steps build on each other: each read takes bytes the
// earlier ones left, and the second COM_INIT gets a new handle only because the port was closed.
TEST_F(PortFacadeTest, InitSendReceiveAndClose) {
  platform::PseudoTerminal& scale = AddScale(1);
  ASSERT_TRUE(COM_OPEN(1, 1000));
  ASSERT_TRUE(COM_INIT(1, 9600, "N", 8, 1));
  EXPECT_EQ(COMHANDLE(1), 256);
  // In serial mode the result is 1 for success, not the number of bytes; tunnel mode returns the
  // length.
  EXPECT_EQ(COM_SEND(1, "SI\r\n"), 1);
  EXPECT_EQ(Received(scale), "SI\r\n");
  // OUTBYTE takes a character code or a text: 65 goes out as "A", the text follows, and the device
  // sees "AT\r\n" in one piece.
  EXPECT_EQ(OUTBYTE(1, 65), 1);
  EXPECT_EQ(OUTBYTE(1, "T\r\n"), 1);
  EXPECT_EQ(Received(scale), "AT\r\n");

  ASSERT_EQ(scale.Write("S\xC8 1.5\r\n", 8), 8);
  // The bytes need a moment to cross the terminal. The limit of 200 rounds turns a lost byte into
  // a failed check instead of an endless loop.
  for (int i = 0; i < 200 && COM_COUNT(1) < 8; ++i) Received(scale, 1);
  EXPECT_EQ(COM_COUNT(1), 8);
  EXPECT_EQ(COM_READ(1, 1), "S");
  // The byte 0xC8 comes back as 200, so INBYTE must treat it as unsigned; a signed char would give
  // -56.
  EXPECT_EQ(INBYTE(1), 200);
  EXPECT_EQ(COM_READ(1, 6), " 1.5\r\n");
  EXPECT_EQ(COM_COUNT(1), 0);
  EXPECT_TRUE(COM_FLUSH(1));
  EXPECT_TRUE(COM_HARD(1, 2, 3));

  EXPECT_TRUE(COM_CLOSE(1));
  EXPECT_EQ(COMHANDLE(1), 0);
  EXPECT_FALSE(COM_CLOSE(1));
  ASSERT_TRUE(COM_INIT(1, 9600, "N", 8, 1));  // afresh, with the next handle
  EXPECT_EQ(COMHANDLE(1), 257);
  EXPECT_EQ(keys_->pending_keys(), 0u);
}

// The reply capture's read: a zero byte that came is told from the filler of a quiet line,
// and the wait is the caller's.
TEST_F(PortFacadeTest, ReadReceivedTellsBytesFromFillerWithinItsOwnWait) {
  platform::PseudoTerminal& scale = AddScale(1);
  ASSERT_TRUE(COM_OPEN(1) && COM_INIT(1, 9600, "N", 8, 1));
  // Starts at -1 so that the expected 0 proves the call wrote it.
  int received = -1;
  const auto start = std::chrono::steady_clock::now();
  // A read this long would wait 5 s by default: only its own 40 ms wait ends it sooner.
  EXPECT_EQ(ReadReceived(1, static_cast<int>(kLongReadCount), 40, &received),
            std::string(1, '\0') + std::string(kLongReadCount - 1, ' '));
  const auto waited = std::chrono::steady_clock::now() - start;
  // The text begins with a zero byte although nothing arrived; only this count of 0 marks it as
  // filler. After the real zero byte below the text looks the same but the count is 1.
  EXPECT_EQ(received, 0);
  EXPECT_GE(waited, std::chrono::milliseconds(40));
  EXPECT_LT(waited, std::chrono::milliseconds(ReadWaitMs(static_cast<int>(kLongReadCount))));
  ASSERT_EQ(scale.Write("\0", 1), 1);
  EXPECT_EQ(ReadReceived(1, 1, 1000, &received), std::string(1, '\0'));
  EXPECT_EQ(received, 1);
  EXPECT_EQ(ReadReceived(2, 1, 1000, &received), "");  // no handle
  EXPECT_EQ(received, 0);
}

// The second COM_INIT succeeds without applying 1200, "E", 7 and 2. New settings need a COM_CLOSE
// first.
TEST_F(PortFacadeTest, InitOnAPortWithAHandleKeepsItsSettings) {
  platform::PseudoTerminal& scale = AddScale(2);
  ASSERT_TRUE(COM_OPEN(2));
  ASSERT_TRUE(COM_INIT(2, 9600, "N", 8, 1));
  const int handle = COMHANDLE(2);
  EXPECT_TRUE(COM_INIT(2, 1200, "E", 7, 2));
  EXPECT_EQ(COMHANDLE(2), handle);
  platform::SerialLineSettings seen;
  ASSERT_TRUE(scale.GetLineSettings(&seen));
  EXPECT_EQ(seen.baud_rate, 9600);
  EXPECT_EQ(seen.stop_bits, platform::kOneStopBit);
}

// Only the exact capitals "O", "M" and "E" select a parity. Everything else in the table,
// including "e" and "NONE", falls back to none.
TEST_F(PortFacadeTest, ParityLetterIsComparedExactly) {
  struct Case {
    const char* letter;
    uint8_t parity;
  };
  const Case cases[] = {{"N", platform::kParityNone},    {"O", platform::kParityOdd},
                        {"M", platform::kParityMark},    {"E", platform::kParityEven},
                        {"S", platform::kParityNone},    {"e", platform::kParityNone},
                        {"NONE", platform::kParityNone}, {"", platform::kParityNone}};
  AddScale(1);
  ASSERT_TRUE(COM_OPEN(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    ASSERT_TRUE(COM_INIT(1, 4800, c.letter, 8, 1));
    platform::SerialLineSettings held;
    // Parity is read from the port object, since the pseudo-terminal does not keep it.
    ASSERT_TRUE(LineSettingsOfHandle(COMHANDLE(1), &held));
    EXPECT_EQ(held.parity, c.parity);
    EXPECT_EQ(held.baud_rate, 4800);
    // Without this close the next COM_INIT would keep the present handle and settings, and the
    // next letter would never be tried.
    ASSERT_TRUE(COM_CLOSE(1));
  }
}

TEST_F(PortFacadeTest, PortAboveNineIsRefusedWithANoticeOnANewLineAndAKeyWait) {
  // Leaves the cursor in the middle of row 3, so the notice has to move to row 4 and leave "abc"
  // intact.
  console::WriteAt(3, 5, "abc");
  // The key is queued beforehand, because the wait happens inside COM_INIT. The empty queue
  // afterwards shows that it was consumed.
  keys_->PushKey('x');
  EXPECT_FALSE(COM_INIT(10, 9600, "N", 8, 1));
  EXPECT_EQ(Row(4).substr(0, 37), " za duzy port inicjowany           10");
  EXPECT_EQ(Row(3).substr(0, 8), "     abc");
  EXPECT_EQ(keys_->pending_keys(), 0u);
  EXPECT_EQ(COMHANDLE(10), 0);
}

TEST_F(PortFacadeTest, UnopenableDeviceWaitsForAKeyWithoutAMessage) {
  ASSERT_EQ(platform::MakeDirectory("com3"), 0);
  ASSERT_TRUE(COM_OPEN(3));
  const std::string before = Row(0) + Row(1) + Row(24);
  keys_->PushKey(console::key::kEnter);
  EXPECT_FALSE(COM_INIT(3, 9600, "N", 8, 1));
  EXPECT_EQ(keys_->pending_keys(), 0u);
  EXPECT_EQ(Row(0) + Row(1) + Row(24), before);
  EXPECT_EQ(COMHANDLE(3), 0);
  // Without a key the wait would last for ever: the headless console reports the starved wait.
  EXPECT_THROW(COM_INIT(3, 9600, "N", 8, 1), console::HeadlessPresenter::StarvedWait);
}

TEST_F(PortFacadeTest, PortWithoutHandleAnswersAtOnceAndShowsNothing) {
  ASSERT_TRUE(COM_OPEN(4));
  // Port 4 was opened but never initialised; 0, -1 and 10 lie outside the usual range. All must
  // give the same neutral answers, with no key queued for a wait.
  for (int port : {4, 0, -1, 10}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(COMHANDLE(port), 0);
    EXPECT_EQ(COM_READ(port, 1), "");
    EXPECT_EQ(INBYTE(port), 0);
    EXPECT_EQ(COM_COUNT(port), 0);
    EXPECT_EQ(COM_SEND(port, "T\r\n"), 0);
    EXPECT_FALSE(COM_CLOSE(port));
    EXPECT_FALSE(COM_FLUSH(port));
  }
  EXPECT_EQ(Row(0), std::string(80, ' '));
}

TEST_F(PortFacadeTest, ReadOfNoCharactersIsEmpty) {
  AddScale(1);
  ASSERT_TRUE(COM_OPEN(1));
  ASSERT_TRUE(COM_INIT(1, 9600, "N", 8, 1));
  // The port has a live handle, so the empty text comes from the count. A positive count on a
  // quiet line would return filler instead.
  EXPECT_EQ(COM_READ(1, 0), "");
  EXPECT_EQ(COM_READ(1, -3), "");
}

}  // namespace
}  // namespace seriallink
