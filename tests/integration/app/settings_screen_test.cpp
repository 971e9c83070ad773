// The settings screen: its layout and colours, storing a change and re-initialising the scale
// port on a real pseudo-terminal, and the port field's 1-4 condition.
#include <gtest/gtest.h>

#include <string>

#include "app/app_state.h"
#include "app/port_params.h"
#include "app/scale_commands.h"
#include "console/colors.h"
#include "console/keys.h"
#include "tests/integration/app/params_fixture.h"
#include "tests/support/process_state.h"

namespace params_test {
namespace {

using app::PARAMETR_NCOM;
using app::State;

std::string ColorAt(const console::Screen& screen, int row, int column) {
  return console::FormatColor(screen.At(row, column).attr);
}

class SettingsScreen : public ParamsTest {
 protected:
  SettingsScreen() {
    WriteParamTable(1, 9600);
    stored_ = ReadFile("libramat.dbf");
  }
  std::string stored_;
};

TEST_F(SettingsScreen, ShowsTheLayoutAndLeavesEverythingAloneOnEsc) {
  platform::PseudoTerminal& scale = AddScale(1);
  keys_->PushKey(console::key::kEsc);

  EXPECT_FALSE(PARAMETR_NCOM());

  // The screen as the read showed it while waiting for Esc.
  const console::Screen& shown = keys_->last_shown();
  EXPECT_EQ(ShownRow(8, 0, 10), "PARAMETRY ");
  EXPECT_EQ(ColorAt(shown, 8, 0), "W+/N");
  EXPECT_EQ(ShownRow(9), std::string(80, '\xC4'));  // a row of single horizontal lines
  EXPECT_EQ(ColorAt(shown, 9, 0), "GR/N");
  EXPECT_EQ(ColorAt(shown, 9, 79), "GR/N");
  EXPECT_EQ(ShownRow(10, 0, 23), "Nr portu : 1     (1..4)");
  EXPECT_EQ(ShownRow(12, 0, 42), "Predkosc :  9600  (1200, 2400, 4800, 9600)");
  EXPECT_EQ(ShownRow(11), std::string(80, ' '));
  for (int column : {0, 9, 10, 12, 22}) EXPECT_EQ(ColorAt(shown, 10, column), "W/N") << column;
  for (int column : {0, 10, 16, 41}) EXPECT_EQ(ColorAt(shown, 12, column), "W/N") << column;
  EXPECT_EQ(ColorAt(shown, 10, 11), "W+/GR");  // port field, active
  for (int column = 11; column <= 15; ++column) {
    EXPECT_EQ(ColorAt(shown, 12, column), "W+/GR") << column;  // speed field, not active
  }
  EXPECT_EQ(shown.cursor_row, 10);
  EXPECT_EQ(shown.cursor_column, 11);
  EXPECT_EQ(shown.cursor_state, 1);

  // Afterwards: rows 8 to 13 cleared, default colours, cursor off, nothing stored or sent.
  for (int row = 8; row <= 13; ++row) {
    EXPECT_EQ(console::GetScreen().RowText(row), std::string(80, ' ')) << row;
  }
  EXPECT_EQ(console::GetColor(), console::FormatColorString(console::ColorSet::Default()));
  EXPECT_EQ(console::CursorState(), 0);
  EXPECT_EQ(console::FieldCount(), 0u);
  EXPECT_EQ(ReadFile("libramat.dbf"), stored_);
  EXPECT_EQ(Received(scale), "");
  EXPECT_EQ(seriallink::COMHANDLE(1), 0);
  EXPECT_TRUE(errors_.seen.empty());
}

// A change is stored and the port is closed and initialised again with the new values.
struct Change {
  const char* name;
  const char* keys;  // a digit in the port field moves on by itself, as does a full speed field
  int port;
  int speed;
};

class SettingsChange : public SettingsScreen, public ::testing::WithParamInterface<Change> {};

TEST_P(SettingsChange, StoresTheValuesAndReinitialisesThePort) {
  platform::PseudoTerminal& com1 = AddScale(1);
  platform::PseudoTerminal& com2 = AddScale(2);
  ASSERT_EQ(app::WAGA_INIT(1), 0);  // as menu choice 1 left it
  ASSERT_EQ(Received(com1), "C0\r\n");
  keys_->PushText(GetParam().keys);

  EXPECT_FALSE(PARAMETR_NCOM());

  EXPECT_EQ(keys_->pending_keys(), 0u);
  const Change& change = GetParam();
  EXPECT_EQ(State().NCOM, change.port);
  EXPECT_EQ(State().PREDKOSC, change.speed);
  EXPECT_EQ(DbfreadRecords("libramat.dbf"), "COM1=" + std::to_string(change.port) + " PREDKOSC1=" +
                                                std::to_string(change.speed) + " X_X=''\n");
  platform::PseudoTerminal& now_used = change.port == 1 ? com1 : com2;
  EXPECT_EQ(Received(now_used), "C0\r\n");
  platform::SerialLineSettings line;
  ASSERT_TRUE(now_used.GetLineSettings(&line));
  EXPECT_EQ(line.baud_rate, change.speed);
  EXPECT_NE(seriallink::COMHANDLE(change.port), 0);
  if (change.port != 1) {
    EXPECT_EQ(seriallink::COMHANDLE(1), 0);  // the previous port is closed
  }
  EXPECT_EQ(console::GetScreen().RowText(24, 0, 10), "         0");
  EXPECT_TRUE(errors_.seen.empty());
}

INSTANTIATE_TEST_SUITE_P(Changes, SettingsChange,
                         ::testing::Values(Change{"SpeedOnly", "\r2400\r", 1, 2400},
                                           Change{"PortOnly", "2\r", 2, 9600},
                                           Change{"Both", "24800\r", 2, 4800}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(SettingsScreen, PortOutsideOneToFourKeepsTheFieldUntilEsc) {
  platform::PseudoTerminal& scale = AddScale(1);
  keys_->PushText("7\r");
  keys_->PushKey(console::key::kEsc);

  EXPECT_FALSE(PARAMETR_NCOM());

  // Waiting for Esc, the port field still showed 7 with the cursor in it.
  EXPECT_EQ(ShownRow(10, 11, 1), "7");
  EXPECT_EQ(keys_->last_shown().cursor_row, 10);
  EXPECT_EQ(keys_->last_shown().cursor_column, 11);
  EXPECT_EQ(State().NCOM, 1);
  EXPECT_EQ(State().PREDKOSC, 9600);
  EXPECT_EQ(ReadFile("libramat.dbf"), stored_);
  EXPECT_EQ(Received(scale), "");
}

// A table of no bytes (a create cut short) is built again like a missing one.
TEST_F(SettingsScreen, CreatesAMissingOrEmptyTableBeforeStoring) {
  for (bool zero_length : {false, true}) {
    SCOPED_TRACE(zero_length ? "zero-length file" : "no file");
    std::remove("libramat.dbf");
    if (zero_length) WriteFile("libramat.dbf", "");
    testing_support::ResetSerialLink();
    AddScale(1);
    State().PREDKOSC = 9600;
    keys_->PushText("\r2400\r");

    PARAMETR_NCOM();

    // The new table has no record to store into; the change is in force all the same.
    EXPECT_EQ(ReadFile("libramat.dbf").size(), 131u);
    EXPECT_EQ(State().PREDKOSC, 2400);
    EXPECT_TRUE(errors_.seen.empty());
  }
}

}  // namespace
}  // namespace params_test
