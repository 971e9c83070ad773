// The scale commands' timer, screen lines and failure paths. Replies come from a scripted scale
// on a real pseudo-terminal; the slower silent-line cases are in tests/integration/serial.
#include "app/scale_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "app/app_state.h"
#include "console/keys.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/lifecycle.h"
#include "platform/serial.h"
#include "platform/testing/hooks.h"
#include "seriallink/port_facade.h"
#include "tests/support/fake_clock.h"
#include "tests/support/process_state.h"
#include "tests/support/scale_fixture.h"

namespace app {
namespace {

using app_scale_test::Padded;
using app_scale_test::ScaleTest;
using app_scale_test::ScriptedScale;

// The reply line of an empty reply: 11 blanks, the length 0 in 10 columns, code 0 in 3.
const std::string kEmptyReplyLine = std::string(20, ' ') + "0 znakow, ASC:   0";

TEST(WaitPeriodTest, WindowOfHundredthsOfASecond) {
  platform::FakeClock clock({2026, 3, 1, 10, 0, 0, 0});
  platform::SetClock(&clock);
  EXPECT_TRUE(WAITPERIOD(1));
  EXPECT_TRUE(WAITPERIOD());
  clock.Advance(9);
  EXPECT_TRUE(WAITPERIOD());
  clock.Advance(1);
  EXPECT_FALSE(WAITPERIOD());  // 10 ms, not one second
  EXPECT_TRUE(WAITPERIOD(150));
  clock.Advance(1499);
  EXPECT_TRUE(WAITPERIOD());
  clock.Advance(2);
  EXPECT_FALSE(WAITPERIOD());
  EXPECT_FALSE(WAITPERIOD(0));
  platform::SetClock(nullptr);
}

TEST(WaitPeriodTest, WindowStaysOpenAcrossMidnight) {
  platform::FakeClock clock({2026, 3, 1, 23, 59, 59, 995});
  platform::SetClock(&clock);
  EXPECT_TRUE(WAITPERIOD(1));
  clock.SetTimeOfDay({2026, 3, 2, 0, 0, 0, 1});
  EXPECT_TRUE(WAITPERIOD());
  clock.SetTimeOfDay({2026, 3, 2, 0, 0, 0, 20});
  EXPECT_FALSE(WAITPERIOD());
  platform::SetClock(nullptr);
}

TEST(ReplyLineTest, ReplyLengthAndFirstCode) {
  struct Case {
    std::string reply;
    std::string line;
  };
  const Case cases[] = {
      {"", kEmptyReplyLine},
      {"T\r\n", "T\r\n" + std::string(11, ' ') + "         3 znakow, ASC:  84"},
      {std::string(1, '\0'),
       std::string(1, '\0') + std::string(11, ' ') + "         1 znakow, ASC:   0"},
      {"\xFF"
       "12",
       "\xFF"
       "12" +
           std::string(11, ' ') + "         3 znakow, ASC: 255"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplyLine(c.reply), c.line);
}

TEST(ReplyLineTest, NothingReadLineCarriesTheTimeOfDay) {
  platform::FakeClock clock({2026, 3, 1, 7, 5, 9, 870});
  platform::SetClock(&clock);
  EXPECT_EQ(NothingReadLine(), "nic nie odczytalem 07:05:09");
  platform::SetClock(nullptr);
}

TEST_F(ScaleTest, TareReplyBeginningWithTIsCapturedOnce) {
  platform::PseudoTerminal& pty = AddScale(1);
  ASSERT_TRUE(seriallink::COM_OPEN(1) && seriallink::COM_INIT(1, 9600, "N", 8, 1));
  console::WriteAt(22, 0, "left over");
  ScriptedScale scale(pty, {"T\r\n"});
  EXPECT_EQ(WAGA_TARA(1), "T\r\n");
  EXPECT_EQ(scale.Lines(), std::vector<std::string>{"T\r\n"});
  EXPECT_EQ(Row(21), Padded("T\r\n" + std::string(11, ' ') + "         3 znakow, ASC:  84"));
  EXPECT_EQ(Row(22), std::string(80, ' '));
}

TEST_F(ScaleTest, ZeroReplyOfAnotherLetterGetsASecondCapture) {
  platform::PseudoTerminal& pty = AddScale(1);
  ASSERT_TRUE(seriallink::COM_OPEN(1) && seriallink::COM_INIT(1, 9600, "N", 8, 1));
  // "ES" now; "Z A" only after the pause, so it is the second capture that finds it.
  ScriptedScale scale(pty, {"ES\r\n"});
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty.Write("Z A\r\n", 5);
  });
  EXPECT_EQ(WAGA_ZERO(1), "Z A\r\n");
  late.join();
  EXPECT_EQ(scale.Lines(), std::vector<std::string>{"Z\r\n"});
  EXPECT_EQ(Row(21), Padded("ES\r\n" + std::string(11, ' ') + "         4 znakow, ASC:  69"));
  EXPECT_EQ(Row(22), Padded("Z A\r\n" + std::string(11, ' ') + "         5 znakow, ASC:  90"));
}

TEST_F(ScaleTest, TypedCommandIsSentTrimmedAndAWeightIsCapturedOnce) {
  struct Case {
    std::string keys;
    std::string sent;
    std::string reply;
    std::string late;  // sent 100 ms after the reply; only a second capture takes it
  };
  const std::string ctrl_y(1, static_cast<char>(console::key::kCtrlY));
  const Case cases[] = {
      {"\r", "SI\r\n", "S S      12.345 kg\r\n", "S S 1.000 kg\r\n"},
      {"z\r", "ZI\r\n", "S S      12,345 kg\r\n", "S S 1.000 kg\r\n"},  // "I" stays
      {ctrl_y + "\r", "\r\n", "S S       0.000 kg\r\n", "S S 1.000 kg\r\n"},
      {"  abc\r", "ABC\r\n", "ES\r\n", "S S 1.000 kg\r\n"},
      {"\r", "SI\r\n", "12345\r\n", "S S 1.000 kg\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent + c.reply);
    platform::PseudoTerminal& pty = AddScale(1);
    ASSERT_TRUE(seriallink::COM_OPEN(1) && seriallink::COM_INIT(1, 9600, "N", 8, 1));
    ScriptedScale scale(pty, {c.reply});
    std::thread late([&] {
      scale.Lines();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      pty.Write(c.late.data(), c.late.size());
    });
    keys_->PushText(c.keys);
    const std::string result = WAGA_READ(1);
    late.join();
    const bool weighed = c.reply.find_first_of(".,") != std::string::npos;
    EXPECT_EQ(scale.Lines(), std::vector<std::string>{c.sent});
    EXPECT_EQ(Row(15).substr(0, 11), "Co wyslac: ");
    EXPECT_EQ(Row(21), Padded(ReplyLine(c.reply)));
    EXPECT_EQ(Row(22), weighed ? std::string(80, ' ') : Padded(ReplyLine(c.late)));
    EXPECT_EQ(result, weighed ? c.reply : c.late);
    EXPECT_EQ(console::FieldCount(), 0u);
    EXPECT_EQ(console::CursorState(), 0);
    ASSERT_TRUE(seriallink::COM_CLOSE(1));
  }
}

TEST_F(ScaleTest, CommandsOnAPortWithoutHandleShowEmptyReplies) {
  EXPECT_EQ(WAGA_TARA(1), "");
  EXPECT_EQ(Row(21), Padded(kEmptyReplyLine));
  EXPECT_EQ(Row(22), Padded(kEmptyReplyLine));

  keys_->PushKey(console::key::kEsc);  // Esc keeps "SI"; the command is sent all the same
  EXPECT_EQ(WAGA_READ(1), "");
  EXPECT_EQ(Row(21).substr(0, 19), "nic nie odczytalem ");
  EXPECT_EQ(Row(22).substr(0, 19), "nic nie odczytalem ");
  EXPECT_EQ(Row(21).substr(27), std::string(53, ' '));
}

TEST_F(ScaleTest, CloseShowsItsResultOnRow24) {
  AddScale(1);
  State().PREDKOSC = 9600;
  console::WriteAt(24, 20, "old status");
  EXPECT_FALSE(WAGA_CLOSE(1));
  EXPECT_EQ(Row(24), Padded("F"));
  ASSERT_EQ(WAGA_INIT(1), 0);
  EXPECT_EQ(Row(24), Padded("         0"));
  EXPECT_TRUE(WAGA_CLOSE(1));
  EXPECT_EQ(Row(24), Padded("T"));
}

TEST_F(ScaleTest, InitSendsTheStartUpLineAtTheStoredSpeed) {
  platform::PseudoTerminal& pty = AddScale(2);
  State().PREDKOSC = 2400;
  keys_->PushKey('x');  // taken by the short wait at the end
  EXPECT_EQ(WAGA_INIT(2), 0);
  EXPECT_EQ(Received(pty), "C0\r\n");
  platform::SerialLineSettings line;
  ASSERT_TRUE(pty.GetLineSettings(&line));
  EXPECT_EQ(line.baud_rate, 2400);
  EXPECT_EQ(keys_->pending_keys(), 0u);
  // Again: the port is closed first and opened afresh with the new speed.
  State().PREDKOSC = 4800;
  EXPECT_EQ(WAGA_INIT(2), 0);
  ASSERT_TRUE(pty.GetLineSettings(&line));
  EXPECT_EQ(line.baud_rate, 4800);
  EXPECT_EQ(seriallink::COMHANDLE(2), 257);
}

TEST_F(ScaleTest, InitOfAPortAboveNineCannotOpenIt) {
  keys_->PushKey('x');  // ends the message window's wait
  EXPECT_EQ(WAGA_INIT(12), 1);
  EXPECT_EQ(keys_->pending_keys(), 0u);
  EXPECT_TRUE(recorder_->EverShowed(17, "Blad otwarcia portu COM12"));
  EXPECT_EQ(Row(24), Padded("         1"));
}

TEST_F(ScaleTest, InitOfADeviceThatCannotBeOpened) {
  ASSERT_EQ(platform::MakeDirectory("com1"), 0);
  ASSERT_EQ(platform::ReplaceFileContents("com2", "x"), 0);
  std::filesystem::create_symlink("/nonexistent/ttyUSB0", "com3");
  for (int port : {1, 2, 3}) {
    SCOPED_TRACE(port);
    keys_->PushKey(console::key::kEnter);  // the facade's key wait
    keys_->PushKey(console::key::kEnter);  // ends the message window's wait
    EXPECT_EQ(WAGA_INIT(port), 2);
    EXPECT_EQ(keys_->pending_keys(), 0u);
    EXPECT_TRUE(recorder_->EverShowed(17, "Blad inicjacji portu COM" + std::to_string(port)));
    EXPECT_EQ(Row(24), Padded("         2"));
    EXPECT_EQ(Row(17).find("Blad"), std::string::npos);  // the window is gone again
    EXPECT_EQ(seriallink::COMHANDLE(port), 0);
  }
}

// The default com1 is often the machine's console; a device the system lists as its console is
// refused as one that cannot be opened, and nothing reaches it.
TEST_F(ScaleTest, InitOfTheSystemConsoleIsRefused) {
  platform::PseudoTerminal& pty = AddScale(1);
  ASSERT_EQ(platform::ReplaceFileContents("active", "tty0 " + pty.slave_path().substr(5) + "\n"),
            0);
  platform::SetConsoleListFiles({dir_.path() + "/active"});
  keys_->PushKeys({console::key::kEnter, console::key::kEnter});
  const int status = WAGA_INIT(1);
  platform::SetConsoleListFiles({});
  EXPECT_EQ(status, 2);
  EXPECT_TRUE(recorder_->EverShowed(17, "Blad inicjacji portu COM1"));
  EXPECT_EQ(Row(24), Padded("         2"));
  EXPECT_EQ(Received(pty), "");
}

// A device the user may not open. Root opens anything, so the check runs in a child that
// has given its privileges away.
TEST_F(ScaleTest, InitOfADeviceWithoutPermission) {
  platform::PseudoTerminal& pty = AddScale(4);
  ASSERT_EQ(chmod(pty.slave_path().c_str(), 0600), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(90);
    platform::SerialDevice probe;
    const bool denied = !probe.Open("com4") && probe.error() == EACCES;
    keys_->PushKeys({console::key::kEnter, console::key::kEnter});
    _exit(WAGA_INIT(4) * 10 + (denied ? 1 : 0));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 21) << "status 2, refused with EACCES";
}

TEST_F(ScaleTest, ExitStepClosesPortTwoOnly) {
  AddScale(1);
  AddScale(2);
  ASSERT_EQ(WAGA_INIT(1), 0);
  ASSERT_EQ(WAGA_INIT(2), 0);
  const std::string before = Row(24);
  testing_support::ResetLifecycle();
  RegisterScaleExitStep();
  platform::RunShutdown();
  EXPECT_EQ(seriallink::COMHANDLE(2), 0);
  EXPECT_NE(seriallink::COMHANDLE(1), 0);
  EXPECT_EQ(Row(24), before);  // nothing shown
  AA_();                       // port 2 already closed: nothing happens
  EXPECT_EQ(Row(24), before);
  testing_support::ResetLifecycle();
}

}  // namespace
}  // namespace app
