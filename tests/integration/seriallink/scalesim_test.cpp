// The simulated scale as the tests, the demo and users meet it: a real process on a real pty,
// spoken to through the driver.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "seriallink/serial_driver.h"
#include "tests/support/process_state.h"
#include "tests/support/scalesim_process.h"
#include "tests/support/temp_dir.h"

namespace serial_test {
namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class ScalesimTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::ResetSerialLink(); }
  void TearDown() override { testing_support::ResetSerialLink(); }

  // Starts scalesim and opens com1 at the speed.
  void StartScale(std::vector<std::string> arguments, int32_t speed = 9600) {
    arguments.insert(arguments.end(), {"--log", "sim.log"});
    ASSERT_TRUE(scale_.Start(arguments)) << "scalesim did not come up";
    handle_ = seriallink::INIT_PORT("com1", speed, 8, 0, 1, 8000);
    ASSERT_NE(handle_, 0);
  }

  // Sends a command line and collects the reply: after a line end until one read finds the line
  // silent, otherwise until four do (a simulator held up on a loaded machine may answer after
  // the first silent read, and its reply must not spill into the next question).
  std::string Ask(const std::string& command) {
    EXPECT_TRUE(seriallink::OUTCHR(handle_, command + "\r\n", 0));
    std::string reply;
    char buffer[64];
    for (int silent = 0; silent < (!reply.empty() && reply.back() == '\n' ? 1 : 4);) {
      const int32_t n = seriallink::INCHR(handle_, sizeof(buffer), buffer);
      reply.append(buffer, n);
      silent = n == 0 ? silent + 1 : 0;
    }
    return reply;
  }

  std::string Log() { return platform::ReadWholeFile("sim.log").value_or(""); }

  testing_support::ScopedWorkDir dir_;
  ScalesimProcess scale_;
  int32_t handle_ = 0;
};

TEST_F(ScalesimTest, AnswersLikeACounterScale) {
  StartScale({});
  struct Case {
    const char* command;
    const char* reply;
  };
  for (const Case c : {Case{"SI", "S S      12.345 kg\r\n"}, Case{"T", "T S       0.000 kg\r\n"},
                       Case{"Z", "Z A\r\n"}, Case{"C0", ""}, Case{"XYZ", "ES\r\n"},
                       Case{"", "ES\r\n"}, Case{"si", "ES\r\n"}}) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Ask(c.command), c.reply);
  }
  EXPECT_EQ(scale_.Stop(), 0);
  EXPECT_FALSE(platform::Exists("com1"));  // the link goes with the simulator
  EXPECT_NE(Log().find("line 9600 8N1\nrx SI\ntx S S      12.345 kg\\r\\n\n"), std::string::npos)
      << Log();
}

TEST_F(ScalesimTest, ScriptedRepliesCarryEveryByteValue) {
  std::string escaped;
  std::string expected;
  for (int i = 0; i < 256; ++i) {
    char hex[8];
    std::snprintf(hex, sizeof(hex), "\\x%02x", i);
    escaped += hex;
    expected.push_back(static_cast<char>(i));
  }
  StartScale({"--reply", "SI=" + escaped, "--reply", "*=?\\r\\n", "--reply", "T="});
  EXPECT_EQ(Ask("SI"), expected);
  EXPECT_EQ(Ask("Q"), "?\r\n");
  EXPECT_EQ(Ask("T"), "");
  EXPECT_EQ(Ask("Z"), "?\r\n");  // "*" covers every line without a reply of its own
  EXPECT_EQ(Ask("C0"), "?\r\n");
}

TEST_F(ScalesimTest, DelayAndChunksShapeTheReply) {
  StartScale({"--delay", "120", "--chunk", "5", "--chunk-pause", "150"});
  ASSERT_TRUE(seriallink::OUTCHR(handle_, "SI\r\n", 0));
  const auto sent = Clock::now();
  std::vector<std::string> pieces;
  std::string all;
  double first_ms = 0;
  while (all.size() < 20) {
    char buffer[32];
    const int32_t n = seriallink::INCHR(handle_, 20, buffer);  // ends 15 ms after a piece
    if (n == 0) break;
    if (pieces.empty()) first_ms = MsSince(sent);
    pieces.emplace_back(buffer, n);
    all.append(buffer, n);
  }
  EXPECT_EQ(all, "S S      12.345 kg\r\n");
  // Each chunk is one write, so a read ends only between chunks; a reader held up on a loaded
  // machine may take two chunks at once, but not all four across three long pauses.
  EXPECT_GE(pieces.size(), 2u);
  for (const std::string& piece : pieces) EXPECT_EQ(piece.size() % 5, 0u) << piece;
  EXPECT_GE(first_ms, 120.0);
}

TEST_F(ScalesimTest, PacedRepliesTakeTheirTimeOnTheLine) {
  StartScale({"--baud", "1200", "--pace"}, 1200);
  ASSERT_TRUE(seriallink::OUTCHR(handle_, "SI\r\n", 0));
  // The first byte, then the other 19 at 1200 baud: about 8.3 ms each. A loaded machine may
  // delay one past the driver's 15 ms gap, so read on until all have come.
  char buffer[32];
  ASSERT_EQ(seriallink::INCHR(handle_, 1, buffer), 1);
  const auto first = Clock::now();
  int32_t got = 1;
  while (got < 20 && MsSince(first) < 5000) {
    got += seriallink::INCHR(handle_, 20 - got, buffer + got);
  }
  const double rest_ms = MsSince(first);
  ASSERT_EQ(got, 20);
  EXPECT_EQ(std::string(buffer, 20), "S S      12.345 kg\r\n");
  EXPECT_GE(rest_ms, 19 * 8.0);
}

TEST_F(ScalesimTest, SilentScaleAndWrongSpeedGiveNothing) {
  StartScale({"--silent"});
  EXPECT_EQ(Ask("SI"), "");
  ASSERT_EQ(scale_.Stop(), 0);
  testing_support::ResetSerialLink();

  StartScale({"--baud", "9600"}, 4800);
  EXPECT_EQ(Ask("SI"), "");
  EXPECT_NE(Log().find("line 4800 8N1"), std::string::npos) << Log();
  EXPECT_NE(Log().find("rx at 4800 baud, not understood: SI"), std::string::npos) << Log();
}

TEST_F(ScalesimTest, LogsEverySpeedTheProgramSets) {
  StartScale({});
  for (int32_t speed : {1200, 2400, 9600}) {
    ASSERT_TRUE(seriallink::UNINT_PORT(handle_));
    handle_ = seriallink::INIT_PORT("com1", speed, 8, 0, 2, 8000);
    ASSERT_NE(handle_, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(Log().find("line 1200 8N2\nline 2400 8N2\nline 9600 8N2\n"), std::string::npos)
      << Log();
}

TEST(ScalesimCommandLine, HelpAndMistakes) {
  std::string output;
  EXPECT_EQ(RunScalesim({"--help"}, &output), 0);
  for (const char* option : {"--dir", "--port", "--baud", "--delay", "--chunk", "--chunk-pause",
                             "--pace", "--silent", "--reply", "--reply-file", "--log"}) {
    EXPECT_NE(output.find(option), std::string::npos) << option;
  }
  output.clear();
  EXPECT_EQ(RunScalesim({"--frobnicate"}, &output), 2);
  EXPECT_NE(output.find("unknown option --frobnicate"), std::string::npos) << output;
  output.clear();
  EXPECT_EQ(RunScalesim({"--reply", "SI=\\xZZ"}, &output), 2);
  EXPECT_EQ(RunScalesim({"--port", "0"}, &output), 2);
}

}  // namespace
}  // namespace serial_test
