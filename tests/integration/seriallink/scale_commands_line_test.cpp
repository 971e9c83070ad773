// The scale commands against a silent scale, a scale that answers only a line end, and the
// simulated scale: the cases that wait out the driver's read limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/scale_commands.h"
#include "console/keys.h"
#include "platform/files.h"
#include "seriallink/port_facade.h"
#include "tests/support/scale_fixture.h"
#include "tests/support/scalesim_process.h"
#include "tests/support/time_bounds.h"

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

// Against a scale paced as a real line (one byte every ten bit times), that also answers the
// start-up "C0" as many scales do: each command shows its own reply whole, at either speed.
TEST_F(ScaleLineTest, EveryReplyWholeAtRealLineSpeed) {
  for (const char* baud : {"1200", "9600"}) {
    SCOPED_TRACE(baud);
    serial_test::ScalesimProcess scalesim;
    ASSERT_TRUE(scalesim.Start({"--pace", "--baud", baud, "--reply", "C0=ES\\r\\n"}));
    State().PREDKOSC = std::stoi(baud);
    ASSERT_EQ(WAGA_INIT(1), 0);
    // As a technician's next key would, let the start-up line's answer arrive: the tare shows it
    // first, then its own reply after the pause. On a starved machine the tare's reply may
    // already wait behind it when the capture gets there, and is taken with it.
    for (int i = 0; i < 300 && seriallink::COM_COUNT(1) < 4; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string tare = "T S       0.000 kg\r\n";
    WAGA_TARA(1);
    EXPECT_TRUE((Row(21) == Padded(ReplyLine("ES\r\n")) && Row(22) == Padded(ReplyLine(tare))) ||
                Row(21) == Padded(ReplyLine("ES\r\n" + tare)))
        << Row(21) << "|" << Row(22);

    EXPECT_EQ(WAGA_ZERO(1), "Z A\r\n");
    EXPECT_EQ(Row(21), Padded(ReplyLine("Z A\r\n")));
    EXPECT_EQ(Row(22), std::string(80, ' '));

    EXPECT_EQ(WAGA_TARA(1), "T S       0.000 kg\r\n");
    EXPECT_EQ(Row(21), Padded(ReplyLine("T S       0.000 kg\r\n")));
    EXPECT_EQ(Row(22), std::string(80, ' '));

    keys_->PushKey(console::key::kEnter);
    EXPECT_EQ(WAGA_READ(1), "S S      12.345 kg\r\n");
    EXPECT_EQ(Row(21), Padded(ReplyLine("S S      12.345 kg\r\n")));
    EXPECT_EQ(Row(22), std::string(80, ' '));
    EXPECT_TRUE(WAGA_CLOSE(1));
  }
}

// A reply goes on while the line keeps delivering: gaps shorter than the quiet pause are
// bridged, a LF that follows the CR belongs to the reply, and a longer quiet ends the capture.
// What follows is left for the next capture.
TEST_F(ScaleLineTest, PausesInAReplyAreBridgedUntilTheLineEndOrALongQuiet) {
  struct Piece {
    int after_ms;
    std::string bytes;
  };
  struct Case {
    std::vector<Piece> pieces;
    std::string first;
    std::string next;  // the next capture; a zero byte when it waited out a read
  };
  const std::string zero(1, '\0');
  const Case cases[] = {
      {{{0, "T S  "}, {25, "     "}, {25, "0.000 kg\r\n"}}, "T S       0.000 kg\r\n", zero},
      {{{0, "T S 0.000 kg\r"}, {25, "\n"}}, "T S 0.000 kg\r\n", zero},
      {{{0, "T S  "}, {25, "     "}, {700, "0.000 kg\r\n"}}, "T S       ", "0.000 kg\r\n"},
      {{{0, "Z A\r\n"}, {25, "X"}}, "Z A\r\n", "X" + zero},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    platform::PseudoTerminal& pty = OpenScale();
    const std::string& opening = c.pieces[0].bytes;
    ASSERT_EQ(pty.Write(opening.data(), opening.size()), static_cast<int64_t>(opening.size()));
    for (int i = 0; i < 100 && seriallink::COM_COUNT(1) < static_cast<int>(opening.size()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Clock::time_point last_write;
    std::thread rest([&] {
      for (size_t i = 1; i < c.pieces.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pieces[i].after_ms));
        last_write = Clock::now();
        pty.Write(c.pieces[i].bytes.data(), c.pieces[i].bytes.size());
      }
    });
    const std::string first = CollectReply(1);
    const Clock::time_point ended = Clock::now();
    rest.join();
    EXPECT_EQ(first, c.first);
    if (c.next == "0.000 kg\r\n") {
      EXPECT_LT(ended, last_write);  // it did not wait for the late piece
    }
    EXPECT_EQ(CollectReply(1), c.next);
    ASSERT_TRUE(seriallink::COM_CLOSE(1));
  }
}

// A line that never stops delivering: a thread keeps the pseudo-terminal full of the digits 0-9
// over and over. The line holds tens of kilobytes, so a capture finds bytes waiting at every read
// even when the thread gets no processor for a while (a stream paced by a thread went quiet for
// the 100 ms that end a reply on a loaded machine).
class EndlessStream {
 public:
  explicit EndlessStream(platform::PseudoTerminal& pty)
      : thread_([this, &pty] {
          std::string digits;
          for (int i = 0; i < 50; ++i) digits += "0123456789";
          size_t at = 0;
          while (!stop_) {
            const int64_t written = pty.Write(digits.data() + at, digits.size() - at, 50);
            if (written < 0) return;
            at = (at + static_cast<size_t>(written)) % digits.size();
          }
        }) {}
  ~EndlessStream() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A line that never stops delivering (a scale streaming at another speed gives endless garbage)
// must not hold the capture for ever: it ends after its limit, and the next one does too.
TEST_F(ScaleLineTest, AnEndlessStreamEndsTheCaptureAtItsLimit) {
  platform::PseudoTerminal& pty = OpenScale();
  std::string first;
  double elapsed = 0;
  {
    EndlessStream stream(pty);
    const auto start = Clock::now();
    first = WAGA_TARA(1);
    elapsed = MsSince(start);
  }
  // Two captures at their limit and the pause. The pause counts whole milliseconds of the clock
  // from a start rounded down, so it may end up to 1 ms before its 100 ms.
  EXPECT_GE(elapsed, 2 * 500.0 + 99.0);
  EXPECT_LT(elapsed, 5000.0);
  std::string digits;
  for (int i = 0; i < 8; ++i) digits += "0123456789";
  EXPECT_EQ(Row(21), digits);
  EXPECT_EQ(first.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_GT(first.size(), 80u);
}

// The limit runs from the first byte, and a capture ends no sooner, whatever fraction of a
// millisecond the clock stood at when that byte came. Each capture starts with bytes waiting, so
// its first byte comes after the capture's start.
TEST_F(ScaleLineTest, ACaptureOfAnEndlessStreamLastsItsWholeLimit) {
  platform::PseudoTerminal& pty = OpenScale();
  auto stream = std::make_unique<EndlessStream>(pty);
  std::vector<double> lasted;
  for (int capture = 0; capture < 5; ++capture) {
    // Each capture starts at another fraction of a millisecond, not just after the tick at which
    // the one before ended.
    std::this_thread::sleep_for(std::chrono::microseconds(100 + 200 * capture));
    for (int i = 0; i < 300 && seriallink::COM_COUNT(1) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto start = Clock::now();
    const Capture taken = CollectReplyCapture(1);
    lasted.push_back(MsSince(start));
    EXPECT_GT(taken.received, 0);
  }
  stream.reset();
  std::printf("captures of an endless stream lasted");
  for (const double ms : lasted) std::printf(" %.3f", ms);
  std::printf(" ms (limit 500)\n");
  for (const double ms : lasted) {
    EXPECT_GE(ms, 500.0);
    EXPECT_LT(ms, 500.0 + testing_support::kHangSlackMs);
  }
}

}  // namespace
}  // namespace app
