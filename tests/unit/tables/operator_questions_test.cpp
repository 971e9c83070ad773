// The table layer asks its operator and draws nothing itself: with a scripted operator installed
// the error questions, the Quit report and its end, the open notice and the pauses between
// attempts arrive as questions, in order, and the screen model stays blank.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "platform/call_frames.h"
#include "tables/error_handler.h"
#include "tables/net_use.h"
#include "tables/tables.h"
#include "tests/support/scripted_operator.h"
#include "tests/support/table_fixture.h"

namespace {

using namespace tables;
using platform::ErrorChoice;
using table_testing::ParameterFields;
using testing_support::ScriptedOperator;

class OperatorQuestionsTest : public table_testing::TableTest {
 protected:
  // The default handler, as in the program, instead of the fixture's recording one.
  OperatorQuestionsTest() { SetErrorHandler(nullptr); }

  // Every row of the screen model; the library must leave it as it found it.
  static std::string ScreenText() {
    std::string text;
    for (int row = 0; row < console::kRows; ++row) text += console::GetScreen().RowText(row);
    return text;
  }
  const std::string blank_screen_ = ScreenText();
  ScriptedOperator operator_;
};

TEST_F(OperatorQuestionsTest, ARetryIsAskedAgainUntilTheOperatorGivesUp) {
  operator_.choices = {ErrorChoice::kRetry, ErrorChoice::kRetry, ErrorChoice::kDefault};
  SELECT_AREA(1);
  OPEN_TABLE("missing", "", true);
  const std::string question =
      "choose: Error DBF/1021  Open error: missing.dbf (DOS Error 2) [retry] [default]";
  EXPECT_EQ(operator_.asked, (std::vector<std::string>{question, question, question}));
  EXPECT_TRUE(operator_.choices.empty());
  EXPECT_FALSE(AREA_USED());
  EXPECT_EQ(ScreenText(), blank_screen_);
}

TEST_F(OperatorQuestionsTest, TheSilentRulesAskNothing) {
  CREATE_TABLE("libramat", ParameterFields());
  SELECT_AREA(1);
  OPEN_TABLE("libramat", "holder", false);
  SELECT_AREA(2);
  OPEN_TABLE("libramat", "", true);  // refused with a sharing violation: the network flag only
  EXPECT_TRUE(NET_ERROR());
  EXPECT_TRUE(operator_.asked.empty());
}

TEST_F(OperatorQuestionsTest, QuitReportsTheChainWritesTheLogAndStopsWithOne) {
  operator_.choices = {ErrorChoice::kQuit};
  platform::OpFrame outer("INIT_PAR", std::source_location::current());
  platform::OpFrame inner("NET_USE", std::source_location::current());
  SELECT_AREA(1);
  try {
    OPEN_TABLE("missing", "", true);
    ADD_FAILURE() << "Quit came back";
  } catch (const ScriptedOperator::Stopped& stopped) {
    EXPECT_EQ(stopped.exit_code, 1);
  }
  ASSERT_EQ(operator_.asked.size(), 4u);
  EXPECT_EQ(operator_.asked[1], "report: Error DBF/1021  Open error: missing.dbf (DOS Error 2)");
  EXPECT_EQ(operator_.asked[2].rfind("report: Called from NET_USE(", 0), 0u) << operator_.asked[2];
  EXPECT_EQ(operator_.asked[3].rfind("report: Called from INIT_PAR(", 0), 0u) << operator_.asked[3];
  const std::string log = table_testing::ReadFile("error.log");
  EXPECT_EQ(log.substr(0, log.find("\r\n")),
            "Error DBF/1021  Open error: missing.dbf (DOS Error 2)");
  EXPECT_EQ(ScreenText(), blank_screen_);
}

TEST_F(OperatorQuestionsTest, NetUseShowsItsNoticeAndPausesThroughTheOperator) {
  CREATE_TABLE("libramat", ParameterFields());
  SELECT_AREA(1);
  OPEN_TABLE("libramat", "holder", false);
  SELECT_AREA(2);
  struct Case {
    const char* file;
    bool exclusive;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"libramat",
       true,
       {"keep message area", "notice: Otwieram plik libramat.dbf", "pause 1000 ms", "pause 1000 ms",
        "restore message area"}},
      {"libramat",
       false,
       {"keep message area", "pause 1000 ms", "pause 1000 ms", "restore message area"}},
  };
  for (const Case& c : cases) {
    operator_.asked.clear();
    EXPECT_FALSE(NET_USE(c.file, "", c.exclusive, 2)) << c.file;
    EXPECT_EQ(operator_.asked, c.asked) << c.file << (c.exclusive ? " exclusive" : " shared");
  }
  EXPECT_EQ(ScreenText(), blank_screen_);
}

TEST_F(OperatorQuestionsTest, LockRetriesPauseHalfASecondThroughTheOperator) {
  CREATE_TABLE("libramat", ParameterFields());
  SELECT_AREA(1);
  OPEN_TABLE("libramat", "holder", true);
  APPEND_BLANK();
  UNLOCK_ALL();
  LOCK_FILE();
  SELECT_AREA(2);
  OPEN_TABLE("libramat", "ours", true);
  ASSERT_FALSE(NET_ERROR());
  EXPECT_FALSE(FIL_LOCK(1));
  EXPECT_EQ(operator_.asked, (std::vector<std::string>{"pause 500 ms", "pause 500 ms"}));
}

}  // namespace
