// The scale commands against a silent scale, a scale that answers only a line end, and the
// simulated scale: the cases that wait out the driver's read limit.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/app_state.h"
#include "app/scale_commands.h"
#include "console/keys.h"
#include "platform/files.h"
#include "seriallink/port_facade.h"
#include "tests/support/scalesim_process.h"
#include "tests/support/time_bounds.h"
#include "tests/support/scale_fixture.h"

namespace app {
namespace {

using app_scale_test::Padded;
using app_scale_test::ScaleTest;
using app_scale_test::ScriptedScale;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const std::string kZeroByteLine =
    std::string(1, '\0') + std::string(11, ' ') + "         1 znakow, ASC:   0";

class ScaleLineTest : public ScaleTest {
 protected:
  platform::PseudoTerminal& OpenScale() {
    platform::PseudoTerminal& pty = AddScale(1);
    EXPECT_TRUE(seriallink::COM_OPEN(1) && seriallink::COM_INIT(1, 9600, "N", 8, 1));
    return pty;
  }
};

// No answer: each capture's one read gives the zero byte after 251 ms; the second capture
// comes 0.1 s after the first.
TEST_F(ScaleLineTest, SilentScaleGivesAZeroByteOnBothRows) {
  OpenScale();
  const auto start = Clock::now();
  EXPECT_EQ(WAGA_TARA(1), std::string(1, '\0'));
  const double elapsed = MsSince(start);
  EXPECT_EQ(Row(21), Padded(kZeroByteLine));
  EXPECT_EQ(Row(22), Padded(kZeroByteLine));
  EXPECT_GE(elapsed, 251.0 + 100.0 + 251.0);
  EXPECT_LE(elapsed, 251.0 + 100.0 + 251.0 + testing_support::kHangSlackMs);
  std::printf("silent tare: %.0f ms (251 + 100 + 251 expected)\n", elapsed);
}

TEST_F(ScaleLineTest, LineEndOnlyIsNothingReadForATypedCommandButAReplyForTare) {
  platform::PseudoTerminal& pty = OpenScale();
  {
    ScriptedScale scale(pty, {"\r\n"});
    keys_->PushKey(console::key::kEnter);
    WAGA_READ(1);
    EXPECT_EQ(Row(21).substr(0, 19), "nic nie odczytalem ");
    EXPECT_EQ(Row(22), Padded(kZeroByteLine));  // no sign in it: a second capture, silent
  }
  {
    ScriptedScale scale(pty, {"\r\n"});
    WAGA_TARA(1);
    EXPECT_EQ(Row(21), Padded("\r\n" + std::string(11, ' ') + "         2 znakow, ASC:  13"));
    EXPECT_EQ(Row(22), Padded(kZeroByteLine));
  }
}

TEST_F(ScaleLineTest, AgainstTheSimulatedScale) {
  serial_test::ScalesimProcess scalesim;
  ASSERT_TRUE(scalesim.Start({"--log", "sim.log"}));
  State().PREDKOSC = 9600;
  EXPECT_EQ(WAGA_INIT(1), 0);
  EXPECT_EQ(Row(24), Padded("         0"));

  keys_->PushKey(console::key::kEnter);
  EXPECT_EQ(WAGA_READ(1), "S S      12.345 kg\r\n");
  EXPECT_EQ(Row(21), Padded("S S      12.345 kg\r\n" + std::string(11, ' ') +
                            "        20 znakow, ASC:  83"));
  EXPECT_EQ(Row(22), std::string(80, ' '));

  EXPECT_EQ(WAGA_TARA(1), "T S       0.000 kg\r\n");
  EXPECT_EQ(Row(21), Padded("T S       0.000 kg\r\n" + std::string(11, ' ') +
                            "        20 znakow, ASC:  84"));
  EXPECT_EQ(Row(22), std::string(80, ' '));

  EXPECT_EQ(WAGA_ZERO(1), "Z A\r\n");
  EXPECT_EQ(Row(21), Padded("Z A\r\n" + std::string(11, ' ') + "         5 znakow, ASC:  90"));

  EXPECT_TRUE(WAGA_CLOSE(1));
  EXPECT_EQ(Row(24), Padded("T"));
  EXPECT_EQ(scalesim.Stop(), 0);
  EXPECT_EQ(platform::ReadWholeFile("sim.log").value_or(""),
            "line 9600 8N1\nrx C0\nrx SI\ntx S S      12.345 kg\\r\\n\nrx T\n"
            "tx T S       0.000 kg\\r\\n\nrx Z\ntx Z A\\r\\n\n");
}

// A reply that pauses longer than the 10 ms window is cut there; the rest waits in the queue
// and is what the next capture takes first. The first piece is waiting when the capture starts,
// so the window is still open when the queue runs dry and one read waits for the next piece.
TEST_F(ScaleLineTest, PauseInAReplyEndsTheCaptureAfterTheWindow) {
  platform::PseudoTerminal& pty = OpenScale();
  ASSERT_EQ(pty.Write("T S  ", 5), 5);
  for (int i = 0; i < 100 && seriallink::COM_COUNT(1) < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::thread rest([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    pty.Write("     ", 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    pty.Write("0.000 kg\r\n", 10);
  });
  const std::string first = WAGA_TARA(1);
  rest.join();
  EXPECT_EQ(first, "T S       ");
  EXPECT_EQ(Row(21), Padded(first + std::string(11, ' ') + "        10 znakow, ASC:  84"));
  EXPECT_EQ(Row(22), std::string(80, ' '));
  EXPECT_EQ(CollectReply(1), "0.000 kg\r\n");
}

}  // namespace
}  // namespace app
