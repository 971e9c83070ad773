/*
 * Checks how input fields are drawn, edited and validated, by queueing keys first and then calling
 * ReadFields, which takes them as if typed. The fixtures bind fields to their own members, so a
 * test reads the outcome from those variables, from the screen and from the call's result. A
 * screen that exists only while the read waits is seen through keys_->last_shown(), and keys
 * pushed with a delay decide at which wait that is. Fields pile up in one console-wide list, which
 * a read leaves filled, so the table tests reset the console before each case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/keys.h"
#include "console_fixture.h"
#include "tests/support/process_state.h"

namespace console_test {
namespace {

namespace key = console::key;

// The port and speed fields of the settings screen.
class SettingsFields : public ConsoleTest {
 protected:
  // Order matters here: a field takes its place from the cursor and its colours from the current
  // setting, so both are set before DefineField. DisplayField leaves the cursor just behind the
  // field, which is where the WriteOnConsole text continues: the port takes column 11 and its hint
  // starts with blanks at column 12.
  void Build() {
    console::SetColor("W/N,W+/RG");
    console::WriteAt(10, 0, "Nr portu :");
    console::SetCursorPos(10, 11);
    // The condition records the port and cursor at each call before it judges the value, so a test
    // can see what was already stored when the check ran. It captures this, so the field depends
    // on the fixture staying alive.
    console::Field& port = console::DefineField(console::Bind(port_), "NCOM", "9", [this] {
      checks_.push_back({port_, console::CursorRow(), console::CursorColumn()});
      return port_ >= 1 && port_ <= 4;
    });
    console::DisplayField(port);
    console::WriteOnConsole({"     (1..4)"});
    console::WriteAt(12, 0, "Predkosc :");
    console::SetCursorPos(12, 11);
    console::DisplayField(console::DefineField(console::Bind(speed_), "PREDKOSC", "99999"));
    console::WriteOnConsole({"  (1200, 2400, 4800, 9600)"});
  }

  // What the port condition saw at one call: the value in port_ and the cursor position.
  struct Check {
    int port, row, column;
  };
  int port_ = 1;
  int speed_ = 9600;
  std::vector<Check> checks_;
};

// The setting "W/N,W+/RG" holds two pairs: plain text gets 7 on 0, fields get 15 on 6. The speed
// field colours all five template positions, columns 11 to 15, although 9600 fills only 12 to 15.
TEST_F(SettingsFields, DrawnInTheColoursCopiedWhenDefined) {
  Build();
  EXPECT_EQ(Row(10, 0, 23), "Nr portu : 1     (1..4)");
  EXPECT_EQ(Row(12, 0, 42), "Predkosc :  9600  (1200, 2400, 4800, 9600)");
  EXPECT_EQ(CellAt(10, 0).attr, A(7, 0));
  EXPECT_EQ(CellAt(10, 11).attr, A(15, 6));
  for (int c = 11; c <= 15; ++c) EXPECT_EQ(CellAt(12, c).attr, A(15, 6)) << c;
  EXPECT_EQ(CellAt(12, 16).attr, A(7, 0));

  console::SetColor("");  // later colours do not change defined fields
  // Enter leaves the port for the speed field, so the Esc arrives there and last_shown() catches
  // that field while active. Nothing was edited, hence the false result.
  keys_->PushKeys({key::kEnter});
  keys_->PushKeyAfter(0, key::kEsc);
  EXPECT_FALSE(console::ReadFields());
  EXPECT_EQ(keys_->last_shown().At(12, 12).attr, A(15, 6));  // active speed field at the Esc
  EXPECT_EQ(CellAt(10, 11).attr, A(15, 6));
  EXPECT_EQ(CellAt(12, 11).attr, A(15, 6));
}

// With an empty colour setting the field has the same attribute when merely displayed and when
// active in a read. The cursor ends at column 5 because the one-character field starts at column
// 4.
TEST_F(SettingsFields, DefaultColoursGiveBlackOnWhiteBothWays) {
  console::SetColor("");
  console::SetCursorPos(3, 4);
  console::Field& field = console::DefineField(console::Bind(port_), "NCOM", "9");
  console::DisplayField(field);
  EXPECT_EQ(CellAt(3, 4), (console::Cell{'1', A(0, 7)}));
  EXPECT_EQ(console::CursorRow(), 3);
  EXPECT_EQ(console::CursorColumn(), 5);
  keys_->PushKey(key::kEsc);
  console::ReadFields();
  EXPECT_EQ(keys_->last_shown().At(3, 4).attr, A(0, 7));
}

// One key script and its outcome. The result is what ReadFields returns: true once something was
// edited, even if the values end as they began. After '7' and Esc the port is 1 again, yet the
// result is true.
struct ReadCase {
  const char* name;
  std::vector<int> keys;
  bool result;
  int port;
  int speed;
};

// The first digit typed into a number blanks the old one, so 1, 2, 0, 0 gives 1200 and not 12000.
// A cursor or delete key before it prevents that: Right steps over the leading blank of " 9600"
// and '1' replaces the 9, giving 1600, while Backspace at the start leaves the blank for '1' to
// fill, giving 19600. Filling a field's last position leaves it without Enter, and on the last
// field that ends the read.
TEST_F(SettingsFields, KeysEditLeaveAndEndTheRead) {
  const ReadCase cases[] = {
      {"enter through both", {key::kEnter, key::kEnter}, false, 1, 9600},
      {"digit fills the port field", {'3', key::kEnter}, true, 3, 9600},
      {"invalid digit then a valid one", {'5', '2', key::kEnter}, true, 2, 9600},
      {"invalid digit then esc", {'5', key::kEsc}, true, 1, 9600},
      {"esc restores the starting value", {'7', key::kEsc}, true, 1, 9600},
      {"new speed", {key::kEnter, '1', '2', '0', '0', key::kEnter}, true, 1, 1200},
      {"five digits end the read", {key::kDown, '1', '2', '3', '4', '5'}, true, 1, 12345},
      {"right keeps the number", {key::kEnter, key::kRight, '1', key::kEnter}, true, 1, 1600},
      {"delete keeps the number", {key::kTab, key::kDel, '1', key::kEnter}, true, 1, 1600},
      {"backspace at start", {key::kTab, key::kBackspace, '1', key::kEnter}, true, 1, 19600},
      {"end then backspace", {key::kTab, key::kEnd, key::kBackspace, key::kEnter}, true, 1, 960},
      {"negative", {key::kTab, '-', '5', key::kEnter}, true, 1, -5},
      {"letters refused", {key::kTab, 'a', ' ', '.', '8', key::kEnter}, true, 1, 8},
      {"up on the first field", {key::kUp, key::kShiftTab, '4', key::kPgDn}, true, 4, 9600},
      {"down on the last field", {key::kDown, key::kDown, key::kTab, '2', key::kCtrlW}, true, 1, 2},
      {"ctrl home", {key::kDown, key::kCtrlHome, '3', key::kPgUp}, true, 3, 9600},
      {"back to the port", {key::kTab, key::kShiftTab, '4', key::kEsc}, true, 4, 9600},
      {"ctrl u", {key::kEnter, '1', '2', key::kCtrlU, key::kEnter}, false, 1, 9600},
      {"ctrl y blanks the number", {key::kEnter, key::kCtrlY, key::kEnter}, true, 1, 0},
      {"pgdn without changes", {key::kPgDn}, false, 1, 9600},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fields and insert mode outlive a read, so each case needs a fresh console. The reset hands
    // back a new key source, and Build comes after the variables are set because it draws their
    // values.
    keys_ = testing_support::ResetConsole();
    port_ = 1;
    speed_ = 9600;
    Build();
    for (int k : c.keys) keys_->PushKey(k);
    EXPECT_EQ(console::ReadFields(), c.result);
    EXPECT_EQ(port_, c.port);
    EXPECT_EQ(speed_, c.speed);
    // No key may be left over: a read that ended too early could still leave the right values
    // behind.
    EXPECT_EQ(keys_->pending_keys(), 0u);
    EXPECT_EQ(console::CursorRow(), 23);
    EXPECT_EQ(console::CursorColumn(), 0);
    EXPECT_EQ(console::FieldCount(), 2u);  // the caller empties the list
  }
}

// The '5' fills the field and so triggers the check, with the cursor already at column 12, one
// past the field. After the failure the cursor returns to column 11 and the 5 stays visible. Only
// Esc brings back the starting value 1, in the variable and on the screen.
TEST_F(SettingsFields, InvalidValueKeepsTheFieldActiveAndCursorIsAfterItDuringTheCheck) {
  Build();
  keys_->PushKey('5');
  keys_->PushKeyAfter(1, key::kEsc);  // one wait later: the read is waiting on the port field
  console::ReadFields();
  ASSERT_EQ(checks_.size(), 1u);
  EXPECT_EQ(checks_[0].port, 5);  // the failed value was already stored
  EXPECT_EQ(checks_[0].row, 10);
  EXPECT_EQ(checks_[0].column, 12);
  const console::Screen& at_esc = keys_->last_shown();
  EXPECT_EQ(at_esc.At(10, 11).ch, '5');
  EXPECT_EQ(at_esc.cursor_row, 10);
  EXPECT_EQ(at_esc.cursor_column, 11);
  EXPECT_EQ(port_, 1);
  EXPECT_EQ(CellAt(10, 11).ch, '1');
}

TEST_F(SettingsFields, ScoreboardShowsInsertModeWhichOutlivesTheRead) {
  Build();
  console::SetColor("GR/B,W+/RG");  // the scoreboard is drawn in the standard colour
  // A screen full of x shows exactly which cells the scoreboard touches: switching insert mode off
  // must blank columns 60 to 62 and leave the x in column 63.
  FillScreen('x');
  keys_->PushKeys({key::kTab});
  // The one-wait delays let the read redraw between the keys; the last screen shown then includes
  // the effect of Ins.
  keys_->PushKeyAfter(1, key::kIns);
  keys_->PushKeyAfter(1, key::kPgDn);
  console::ReadFields();
  EXPECT_EQ(Row(0, 60, 3), "Ins");
  EXPECT_EQ(CellAt(0, 60).attr, A(6, 1));

  keys_->PushKey(key::kPgDn);
  console::ReadFields();
  EXPECT_EQ(keys_->last_shown().RowText(0, 60, 3), "Ins");  // still on at the next read
  keys_->PushKeys({key::kIns});
  keys_->PushKeyAfter(1, key::kPgDn);
  console::ReadFields();
  EXPECT_EQ(keys_->last_shown().RowText(0, 60, 4), "   x");
}

// A hidden cursor (0) becomes 1 while the read waits, whereas 1 and 2 stay as they are; afterwards
// the caller's state is back. Build runs once, because the same fields can be read again. Column
// 12 is the speed field's start, 11, plus the one Right.
TEST_F(SettingsFields, CursorShownWhileWaitingAndRestoredAfter) {
  Build();
  for (int remembered : {0, 1, 2}) {
    SCOPED_TRACE(remembered);
    console::SetCursorState(remembered);
    keys_->PushKeys({key::kTab, key::kRight});
    keys_->PushKeyAfter(1, key::kEsc);
    console::ReadFields();
    const console::Screen& waiting = keys_->last_shown();
    EXPECT_EQ(waiting.cursor_state, remembered == 0 ? 1 : remembered);
    EXPECT_EQ(waiting.cursor_row, 12);
    EXPECT_EQ(waiting.cursor_column, 12);
    EXPECT_EQ(console::CursorState(), remembered);
  }
}

// The condition corrects the value instead of refusing it: 99999 is stored, cut to 9600 inside the
// check, and the read must keep that rather than put the typed text back.
TEST_F(SettingsFields, ConditionMayChangeTheVariable) {
  console::SetCursorPos(5, 0);
  console::DefineField(console::Bind(speed_), "PREDKOSC", "99999", [this] {
    if (speed_ > 9600) speed_ = 9600;
    return true;
  });
  keys_->PushText("99999");
  keys_->PushKeyAfter(1, key::kEsc);
  EXPECT_TRUE(console::ReadFields());
  EXPECT_EQ(speed_, 9600);
}

// A value too wide for its template shows as stars; leaving the field must not store the stars.
TEST_F(SettingsFields, ValueWiderThanTheTemplateSurvivesTheEndOfTheRead) {
  console::SetCursorPos(5, 0);
  console::DefineField(console::Bind(speed_), "PREDKOSC", "999", [this] {
    speed_ = 5000;
    return true;
  });
  // The third digit fills the template and thus ends the read without Enter. The check then swaps
  // 123 for 5000, which needs four places where the template has three.
  keys_->PushText("123");
  EXPECT_TRUE(console::ReadFields());
  EXPECT_EQ(speed_, 5000);
  EXPECT_EQ(Row(5, 0, 3), "***");
}

// No key is queued: an empty list must end the read by itself, with the cursor parked where other
// reads leave it.
TEST_F(ConsoleTest, ReadWithoutFieldsReturnsFalseOnRow23) {
  console::SetCursorPos(4, 4);
  EXPECT_FALSE(console::ReadFields());
  EXPECT_EQ(console::CursorRow(), 23);
  EXPECT_EQ(console::CursorColumn(), 0);
}

class CommandField : public ConsoleTest {
 protected:
  void Build() {
    console::WriteAt(15, 0, "Co wyslac:");
    console::SetCursorPos(15, 11);
    console::DisplayField(
        console::DefineField(console::Bind(command_), "AA", "!!!!!!!!!!!!!!!!!!!!"));
  }
  // Padded to 20 characters, the width of the template, since the field stores its text with
  // trailing blanks.
  std::string command_ = "SI" + std::string(18, ' ');
};

// Unlike a number, text is not blanked by the first key: 't' over "SI" gives "TI". End goes behind
// the last nonblank character, so in the long case 18 letters fill positions 3 to 20 and the read
// ends without Enter. In the words case Ctrl+Left returns to the A of "SI AB", which the x
// replaces.
TEST_F(CommandField, TypedLettersAreUpperCasedOverThePrefilledText) {
  const struct {
    const char* name;
    std::vector<int> keys;
    std::string value;
  } cases[] = {
      {"overwrite first", {'t', key::kEnter}, "TI"},
      {"z", {'z', key::kEnter}, "ZI"},
      {"emptied with ctrl y", {key::kCtrlY, key::kEnter}, ""},
      {"insert mode", {key::kIns, 'x', key::kIns, key::kEnter}, "XSI"},
      {"end appends", {key::kEnd, '1', key::kEnter}, "SI1"},
      {"esc keeps SI", {'a', 'b', key::kEsc}, "SI"},
      {"words", {'s', 'i', ' ', 'a', 'b', key::kCtrlLeft, 'x', key::kEnter}, "SI XB"},
      {"delete word left", {key::kEnd, key::kCtrlBackspace, key::kEnter}, ""},
      {"delete word right", {key::kCtrlT, key::kEnter}, ""},
      {"twentieth position ends",
       {key::kEnd, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p',
        'q', 'r'},
       "SIABCDEFGHIJKLMNOPQR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keys_ = testing_support::ResetConsole();
    command_ = "SI" + std::string(18, ' ');
    Build();
    for (int k : c.keys) keys_->PushKey(k);
    console::ReadFields();
    EXPECT_EQ(command_, c.value + std::string(20 - c.value.size(), ' '));
    EXPECT_EQ(Row(15, 11, 20), command_);
    EXPECT_EQ(keys_->pending_keys(), 0u);
  }
}

TEST_F(CommandField, InvalidFlagBlanksFromTheCursorOnForTheNextCharacter) {
  std::string text = "XYZ";
  console::SetCursorPos(2, 0);
  console::DefineField(console::Bind(text), "T", "!!!!!", [&text] { return text[0] == 'A'; });
  // Enter fails the check because the text starts with X. Two steps right, the q replaces Z and
  // keeps XY before it; the a typed at Home then changes only the first character, as the blanking
  // applies once. The second Enter passes, and the three-character text comes back five wide.
  keys_->PushKeys({key::kEnter, key::kRight, key::kRight, 'q', key::kHome, 'a', key::kEnter});
  EXPECT_TRUE(console::ReadFields());
  EXPECT_EQ(text, "AYQ  ");
}

// Defining a field for the same variable and place adds a second entry instead of replacing the
// first.
TEST_F(CommandField, ListGrowsUntilDiscarded) {
  Build();
  Build();
  EXPECT_EQ(console::FieldCount(), 2u);
  console::DiscardFields();
  EXPECT_EQ(console::FieldCount(), 0u);
}

}  // namespace
}  // namespace console_test
