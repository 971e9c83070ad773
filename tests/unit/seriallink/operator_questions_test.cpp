// The serial link and the configuration store ask their operator and draw nothing themselves:
// with a scripted operator installed, a refused port, a device that cannot be opened, a proxy
// that cannot be reached and a configuration name outside the table arrive as questions, in
// order, and the screen model stays blank.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_store.h"
#include "console/console.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "seriallink/port_facade.h"
#include "tables/tables.h"
#include "tests/support/process_state.h"
#include "tests/support/scripted_operator.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::ScriptedOperator;

// Runs the link and the configuration store against an operator that records each question in
// `asked`, then compares the whole screen with a copy taken before the test body. Member order
// matters: the process reset and the working directory come first, the blank screen is captured
// next, and the operator is installed last and therefore removed first.
class OperatorQuestionsTest : public ::testing::Test {
 protected:
  static std::string ScreenText() {
    std::string text;
    for (int row = 0; row < console::kRows; ++row) text += console::GetScreen().RowText(row);
    return text;
  }
  static void WriteIni(const std::string& system_lines) {
    ASSERT_EQ(platform::ReplaceFileContents("vat.ini", "[System]\r\n" + system_lines), 0);
  }

  testing_support::ProcessReset reset_;
  testing_support::ScopedWorkDir dir_;
  const std::string blank_screen_ = ScreenText();
  ScriptedOperator operator_;
};

TEST_F(OperatorQuestionsTest, APortThatCannotBeUsedIsSaidAndWaitsForAKey) {
  ASSERT_EQ(platform::MakeDirectory("com3"), 0);  // a name that is no device
  struct Case {
    int port;
    std::vector<std::string> asked;
  };
  // Port 10 is refused with a notice and a key wait. Port 3 has a permitted number but its device
  // is a directory, so only the key wait is asked.
  const Case cases[] = {
      {10, {"say: [ za duzy port inicjowany           10]", "wait key"}},
      {3, {"wait key"}},
  };
  for (const Case& c : cases) {
    // Cleared per row, so the comparison sees only the questions this port raised.
    operator_.asked.clear();
    // The result is not checked because it differs by row: COM_OPEN refuses 10 but accepts 3.
    seriallink::COM_OPEN(c.port);
    EXPECT_FALSE(seriallink::COM_INIT(c.port, 9600, "N", 8, 1)) << c.port;
    EXPECT_EQ(operator_.asked, c.asked) << c.port;
  }
  EXPECT_EQ(ScreenText(), blank_screen_);
}

TEST_F(OperatorQuestionsTest, AProxyThatCannotBeReachedIsShownOnRowsSevenAndEight) {
  platform::TcpListener proxy = platform::TcpListener::Listen();
  // The number is taken while the listener is open; after Close nothing listens there and the
  // connect fails.
  const int dead = proxy.port();
  proxy.Close();
  WriteIni("SerProxy=YES\r\nCom1IpAddr=CLIENT\r\nCom1IpPort=" + std::to_string(dead) + "\r\n");
  ASSERT_TRUE(seriallink::COM_OPEN(1));
  EXPECT_FALSE(seriallink::COM_INIT(1, 9600, "N", 8, 1));
  EXPECT_EQ(operator_.asked,
            (std::vector<std::string>{"at 7,5: Can't connect with 127.0.0.1: Connection failed",
                                      "at 8,5: Press a key to terminate the program", "wait key"}));
  // A failed connect records no handle for the port.
  EXPECT_EQ(seriallink::COMHANDLE(1), 0);
  EXPECT_EQ(ScreenText(), blank_screen_);
}

TEST_F(OperatorQuestionsTest, AnUnknownNameIsSaidThenTheTablesCloseAndTheProgramStopsWithZero) {
  WriteIni("SerProxy=YES\r\n");
  // An open table in area 5 gives the shutdown something to close, which the end of the test can
  // observe.
  tables::CREATE_TABLE("open", {{"NAME", "C", 5, 0}});
  tables::SELECT_AREA(5);
  tables::OPEN_TABLE("open", "", true);
  // The scripted operator throws Stopped where the program would end, so the test goes on and can
  // inspect the state left behind.
  try {
    config::GETCFGVALUE("COM3_ADDR");
    ADD_FAILURE() << "an unknown name came back";
  } catch (const ScriptedOperator::Stopped& stopped) {
    EXPECT_EQ(stopped.exit_code, 0);
  }
  EXPECT_EQ(operator_.asked,
            (std::vector<std::string>{"say: [==============================]",
                                      "say: [Testerze sprawdz parametr ] [COM3_ADDR]",
                                      "say:", "wait key"}));
  // AREA_USED takes no area number, so area 5 is selected again before asking.
  tables::SELECT_AREA(5);
  EXPECT_FALSE(tables::AREA_USED()) << "the tables are closed before the program stops";
  EXPECT_EQ(ScreenText(), blank_screen_);
}

}  // namespace
