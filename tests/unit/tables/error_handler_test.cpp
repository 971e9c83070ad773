// The global error handler: message text, the silent rules, the dialog and its keys, and Quit
// (message and call chain on the console, "error.log", exit steps, tables closed, exit code 1).
#include "tables/error_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "console/console.h"
#include "console/console_operator.h"
#include "console/keys.h"
#include "platform/call_frames.h"
#include "platform/clock.h"
#include "platform/file_name.h"
#include "platform/lifecycle.h"
#include "platform/testing/fault_injection.h"
#include "platform/testing/hooks.h"
#include "tables/tables.h"
#include "tests/support/fake_clock.h"
#include "tests/support/headless_presenter.h"
#include "tests/support/table_fixture.h"

namespace {

using namespace tables;
using table_testing::ParameterFields;
using table_testing::ReadFile;
using table_testing::WriteFile;

// The defaults describe a missing or refused file that allows both Retry and Default. The tests
// vary only the system code and the two permissions, so a changed outcome comes from those. Code 0
// means no system error, which leaves the "(DOS Error n)" part out of the message.
ErrorRecord OpenError(int os_code, bool retry = true, bool default_answer = true) {
  ErrorRecord record;
  record.generic_code = error_code::kOpen;
  record.subsystem = "DBF";
  record.subcode = 1021;
  record.description = "Open error";
  record.operation = "libramat.dbf";
  record.system.code = os_code;
  record.can_retry = retry;
  record.can_default = default_answer;
  return record;
}

// Quit ends the process, so the step runs in a child; its exit code, or -1 when it did not exit.
int ExitCodeOfChild(const std::function<void()>& step) {
  // Output still buffered at the fork would be copied into the child and could be written twice,
  // once by each process.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    step();
    // _exit keeps a child whose step returned from running on into the remaining tests, and 99
    // cannot be mistaken for the 1 that Quit gives.
    _exit(99);  // not reached when the step ends the program
  }
  int status = 0;
  // The order matters: status holds a result only once waitpid has returned this child. A child
  // ended by a signal fails WIFEXITED and also gives -1.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The default handler in force, a headless console with a key script, a fake clock.
class ErrorHandlerTest : public ::testing::Test {
 protected:
  ErrorHandlerTest() {
    platform::EnableFileNameRule();
    platform::SetClock(&clock_);
    SetErrorHandler(nullptr);
    auto presenter = std::make_unique<console::HeadlessPresenter>();
    // The raw pointer must be taken before the move, which leaves presenter empty. The console
    // then owns the object and keys_ only borrows it.
    keys_ = presenter.get();
    console::SetPresenter(std::move(presenter));
    CloseAllTables();
    SetNetError(false);
  }
  ~ErrorHandlerTest() override {
    CloseAllTables();
    // clock_ is destroyed right after this body, so a pointer to it must not stay installed. The
    // tables are closed first, while dir_ and the clock still exist.
    platform::SetClock(nullptr);
  }

  // Gives each row one repeated letter, so row 0 is all "a" and row 3 all "d". Neighbouring rows
  // differ, so a row put back in the wrong place shows up in a text comparison.
  static void FillScreen() {
    for (int row = 0; row < console::kRows; ++row) {
      for (int column = 0; column < console::kColumns; ++column) {
        console::GetScreen().Put(row, column,
                                 console::Cell{static_cast<uint8_t>('a' + row % 26), {2, 1}});
      }
    }
  }
  // The rows of the last screen shown, joined with newlines.
  std::string Shown() const {
    // Reads what the presenter was last given, not GetScreen(): by the time RaiseError returns,
    // the dialog has already put the old screen back.
    std::string text;
    for (int row = 0; row < console::kRows; ++row) text += keys_->last_shown().RowText(row) + "\n";
    return text;
  }

  testing_support::ScopedWorkDir dir_;
  // The exit tests look for exactly this date and time in error.log. The child inherits the clock
  // through the fork.
  platform::FakeClock clock_{platform::LocalTime{2015, 3, 17, 10, 11, 12, 0}};
  console::HeadlessPresenter* keys_ = nullptr;
};

TEST(ErrorMessage, FollowsTheSuiteFormat) {
  EXPECT_EQ(ErrorMessage(OpenError(2)), "Error DBF/1021  Open error: libramat.dbf (DOS Error 2)");
  ErrorRecord record = OpenError(0);
  EXPECT_EQ(ErrorMessage(record), "Error DBF/1021  Open error: libramat.dbf");
  record.operation.clear();
  record.severity = Severity::kWarning;
  EXPECT_EQ(ErrorMessage(record), "Warning DBF/1021  Open error");
}

TEST_F(ErrorHandlerTest, TheSilentRulesSetTheNetworkFlagAndShowNothing) {
  // System code 0 makes sure that the append-lock code alone, and not a sharing violation, makes
  // this record silent.
  ErrorRecord append_refused = OpenError(0, false, true);
  append_refused.generic_code = error_code::kAppendLock;
  append_refused.description = "Append lock failed";
  struct Case {
    const char* what;
    ErrorRecord record;
    bool silent;
  };
  // The last two cases each change one thing from the first: the third forbids Default, the fourth
  // has system code 2 instead of 32. Either change is enough to lose the silent answer.
  const Case cases[] = {
      {"open refused, sharing violation", OpenError(32), true},
      {"append lock refused", append_refused, true},
      {"open refused without default", OpenError(32, true, false), false},
      {"file not found", OpenError(2), false},
  };
  for (const Case& c : cases) {
    // A silent case leaves the flag set, so without this reset the next case that is not silent
    // would see a stale true.
    SetNetError(false);
    EXPECT_EQ(SilentAnswer(c.record).has_value(), c.silent) << c.what;
    EXPECT_EQ(NET_ERROR(), c.silent) << c.what;
  }
  // Through RaiseError with the default handler: no screen, no key, flag set.
  SetNetError(false);
  EXPECT_EQ(RaiseError(OpenError(32)), ErrorAnswer::kDefault);
  EXPECT_TRUE(NET_ERROR());
  EXPECT_EQ(keys_->show_count(), 0);
}

TEST_F(ErrorHandlerTest, TheDialogShowsTheMessageAndPutsTheScreenBack) {
  FillScreen();
  console::SetCursorPos(3, 7);
  const console::Screen before = console::GetScreen();
  const std::string colors = console::GetColor();
  // Retry is lit at first, so one Right moves to Default and Enter takes it.
  keys_->PushKeys({console::key::kRight, console::key::kEnter});
  EXPECT_EQ(RaiseError(OpenError(2)), ErrorAnswer::kDefault);
  const std::string shown = Shown();
  EXPECT_NE(shown.find("Error DBF/1021  Open error: libramat.dbf (DOS Error 2)"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find(" Quit     Retry     Default "), std::string::npos) << shown;
  EXPECT_FALSE(NET_ERROR());
  for (int row = 0; row < console::kRows; ++row) {
    EXPECT_EQ(console::GetScreen().RowText(row), before.RowText(row)) << row;
  }
  EXPECT_EQ(console::CursorRow(), 3);
  EXPECT_EQ(console::CursorColumn(), 7);
  EXPECT_EQ(console::GetColor(), colors);
}

TEST_F(ErrorHandlerTest, OnlyTheAllowedChoicesAnswerAndTheQuestionRepeats) {
  struct Case {
    const char* what;
    ErrorRecord record;
    std::vector<int> keys;
    ErrorAnswer answer;
    // Keys still queued after the answer, which shows that the dialog stops reading at the first
    // valid choice. In {'x', Esc, 'd', 'r'} the first two are skipped, 'd' answers and 'r' stays,
    // hence 1.
    size_t keys_left;
  };
  // The wrap case starts on Retry: the first Left goes to Quit, the second passes the left end to
  // Default.
  const Case cases[] = {
      {"first letter", OpenError(2), {'r'}, ErrorAnswer::kRetry, 0},
      {"upper case letter", OpenError(2), {'D'}, ErrorAnswer::kDefault, 0},
      {"Enter takes the lit choice, Retry first",
       OpenError(2),
       {console::key::kEnter},
       ErrorAnswer::kRetry,
       0},
      {"Left wraps to Default",
       OpenError(2),
       {console::key::kLeft, console::key::kLeft, console::key::kEnter},
       ErrorAnswer::kDefault,
       0},
      {"other keys are ignored",
       OpenError(2),
       {'x', console::key::kEsc, 'd', 'r'},
       ErrorAnswer::kDefault,
       1},
      {"retry not offered", OpenError(2, false, true), {'r', 'd'}, ErrorAnswer::kDefault, 0},
      {"Enter on a default-only dialog",
       OpenError(2, false, true),
       {console::key::kEnter},
       ErrorAnswer::kDefault,
       0},
  };
  for (const Case& c : cases) {
    for (int key : c.keys) keys_->PushKey(key);
    EXPECT_EQ(RaiseError(c.record), c.answer) << c.what;
    EXPECT_EQ(keys_->pending_keys(), c.keys_left) << c.what;
    while (keys_->pending_keys() > 0) console::WaitKey();
  }
  // Without retry or default allowed only Quit is offered.
  keys_->PushKeys({'r', 'd'});
  // Both letters are read and ignored, and the next wait finds no key, so the presenter throws.
  // The exception is the proof that neither was accepted; pressing Quit here would end the test
  // process itself.
  EXPECT_THROW(RaiseError(OpenError(2, false, false)), console::HeadlessPresenter::StarvedWait);
  EXPECT_NE(Shown().find(" Quit "), std::string::npos);
  EXPECT_EQ(Shown().find("Retry"), std::string::npos);
}

TEST(ErrorDialog, LongMessagesWrapAtBlanks) {
  const std::string message =
      "Error DBF/1021  Open error: " + std::string(60, 'x') + " (DOS Error 2)";
  // With a width of 68, the first 27 characters plus a blank and the 60 x's would make 88, so the
  // line breaks there. The x's with " (DOS" make 65, and " Error" would make 71, so it breaks
  // again.
  const std::vector<std::string> lines = console::WrapMessage(message, 68);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Error DBF/1021  Open error:");
  EXPECT_EQ(lines[1], std::string(60, 'x') + " (DOS");
  EXPECT_EQ(lines[2], "Error 2)");
  // Text without blanks is cut at the width: 150 characters give lines of 68, 68 and 14.
  EXPECT_EQ(console::WrapMessage(std::string(150, 'y'), 68).size(), 3u);
}

// The parent checks what the child left behind.
TEST_F(ErrorHandlerTest, QuitReportsClosesTheTablesAndExitsWithOne) {
  CREATE_TABLE("libramat", ParameterFields());
  EXPECT_EQ(
      ExitCodeOfChild([this] {
        // Registered in the child only, whose console the parent cannot see after the fork. The
        // file carries the final screen across.
        platform::AddExitStep([] {
          // What the console shows once the dialog has ended the program.
          std::string screen;
          for (int row = 0; row < console::kRows; ++row) {
            screen += console::GetScreen().RowText(row) + "\n";
          }
          WriteFile("screen.txt", screen);
        });
        OPEN_TABLE("libramat", "par1", false);
        APPEND_BLANK();
        FIELD_PUT("COM1", Value(3));
        keys_->PushKeys({console::key::kLeft, console::key::kEnter});  // Retry is lit; Left to Quit
        platform::OpFrame outer("INIT_PAR", std::source_location::current());
        platform::OpFrame inner("NET_USE", std::source_location::current());
        // Another workarea keeps libramat open with its unsaved record, so that the exit has a
        // table to close.
        SELECT_AREA(2);
        OPEN_TABLE("missing", "", true);
      }),
      1);

  const std::string log = ReadFile("error.log");
  EXPECT_EQ(log.substr(0, log.find("\r\n")),
            "Error DBF/1021  Open error: missing.dbf (DOS Error 2)");
  const size_t net_use = log.find("Called from NET_USE(");
  const size_t init_par = log.find("Called from INIT_PAR(");
  EXPECT_NE(net_use, std::string::npos) << log;
  EXPECT_NE(init_par, std::string::npos) << log;
  EXPECT_LT(net_use, init_par) << "innermost first";
  EXPECT_NE(log.find("2015-03-17"), std::string::npos) << log;
  EXPECT_NE(log.find("10:11:12"), std::string::npos) << log;

  const std::string screen = ReadFile("screen.txt");
  EXPECT_NE(screen.find("Error DBF/1021  Open error: missing.dbf (DOS Error 2)"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("Called from NET_USE("), std::string::npos) << screen;

  // The release hook closed the exclusive table: appended record, count and end marker written.
  const std::string table = ReadFile("libramat.dbf");
  // 130 bytes of header, one record of 8 and the end marker make 139. The record starts at byte
  // 130 with its deletion mark, so byte 131 is the first field's; byte 4 is the low byte of the
  // record count.
  ASSERT_EQ(table.size(), 139u);
  EXPECT_EQ(table[131], '3');
  EXPECT_EQ(table[4], 1);
  EXPECT_EQ(table.back(), 0x1A);
}

// After a real failure (the disk full at a record's write), error.log gains a last line with the
// system's own number and what failed on what; the window and the lines before stay as they were.
TEST_F(ErrorHandlerTest, QuitAfterAFullDiskLogsTheSystemsNumber) {
  CREATE_TABLE("libramat", ParameterFields());
  EXPECT_EQ(
      ExitCodeOfChild([this] {
        platform::AddExitStep([] { WriteFile("screen.txt", console::GetScreen().RowText(16)); });
        OPEN_TABLE("libramat", "par1", false);
        APPEND_BLANK();
        platform::fault_injection::Reset();
        // Armed after APPEND_BLANK, so that the write that fails is one made by CLOSE_TABLE.
        // Arming it in the child leaves the parent's own file calls alone.
        platform::fault_injection::Arm({platform::fault_injection::Call::kWrite, 1, 1, ENOSPC});
        keys_->PushKeys({console::key::kEnter});  // Quit, the only choice after a write error
        CLOSE_TABLE();
      }),
      1);

  const std::string log = ReadFile("error.log");
  EXPECT_EQ(log.substr(0, log.find("\r\n")),
            "Error DBF/1024  Write error: libramat.dbf (DOS Error 112)");
  const size_t date = log.find("Date: 2015-03-17  Time: 10:11:12\r\n");
  ASSERT_NE(date, std::string::npos) << log;
  // The date line is 34 characters long with its CR LF, so the rest of the file must be exactly
  // this one line. ENOSPC appears here as 28, while the message above gives it as DOS error 112.
  EXPECT_EQ(log.substr(date + 34),
            "System: errno 28 (No space left on device) in write of libramat.dbf\r\n");
  const std::string shown = ReadFile("screen.txt");
  EXPECT_EQ(shown.find("errno"), std::string::npos) << shown;
}

// An error.log that cannot be written is told with the report, in the system's words, rather
// than the record being lost unseen.
TEST_F(ErrorHandlerTest, QuitTellsWhenErrorLogCannotBeWritten) {
  // A directory of that name makes opening the log for writing fail with EISDIR, even for a user
  // whom permission bits would not stop.
  ASSERT_EQ(mkdir("error.log", 0755), 0);
  EXPECT_EQ(ExitCodeOfChild([this] {
              platform::AddExitStep([] {
                std::string screen;
                for (int row = 0; row < console::kRows; ++row) {
                  screen += console::GetScreen().RowText(row) + "\n";
                }
                WriteFile("screen.txt", screen);
              });
              keys_->PushKeys({console::key::kLeft, console::key::kEnter});  // Quit
              OPEN_TABLE("missing", "", true);
            }),
            1);
  const std::string screen = ReadFile("screen.txt");
  EXPECT_NE(screen.find("Error DBF/1021  Open error: missing.dbf (DOS Error 2)"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("error.log not written: " + std::string(std::strerror(EISDIR))),
            std::string::npos)
      << screen;
}

// The stub handler answers Retry both times. RaiseError turns it into Default when the record
// forbids Retry and passes it on when Retry is allowed, even though Default is not.
TEST(RaiseError, AnswersTheRecordDoesNotAllowBecomeDefault) {
  ErrorHandler previous = SetErrorHandler([](const ErrorRecord&) { return ErrorAnswer::kRetry; });
  EXPECT_EQ(RaiseError(OpenError(2, false, true)), ErrorAnswer::kDefault);
  EXPECT_EQ(RaiseError(OpenError(2, true, false)), ErrorAnswer::kRetry);
  // The handler is global and this test has no fixture to reset it, so the previous one is put
  // back by hand.
  SetErrorHandler(previous);
}

}  // namespace
