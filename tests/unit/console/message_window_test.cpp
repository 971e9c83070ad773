/*
 * Checks the message window OKNO_, the question OKNO and some helpers for colours and texts.
 * Prepare() gives the screen known contents, colours and cursor and keeps a copy in before_; after
 * the call, ExpectPutBack() and SameCells() tell what was restored. A window that waits is gone
 * from the model when the call returns, so its drawing is read from the last shown screen, while
 * one that stays is read from the model.
 */
#include "console/message_window.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "console/console.h"
#include "console/keys.h"
#include "console_fixture.h"

namespace console_test {
namespace {

namespace key = console::key;
using console::Screen;

class MessageWindow : public ConsoleTest {
 protected:
  // A screen with something everywhere, colours and a cursor the window must put back.
  void Prepare() {
    // The fill is an 'x' in A(2, 1), a colour the window does not use, so a cell it left alone or
    // failed to restore can be told apart.
    FillScreen('x');
    console::SetColor("W/N,W+/RG");
    console::SetCursorPos(3, 7);
    before_ = console::GetScreen();
  }
  // Compares characters and colours only; the cursor and colour setting are left to
  // ExpectPutBack(). The loops run over the size of a, so b must be at least as large.
  static bool SameCells(const Screen& a, const Screen& b) {
    for (int r = 0; r < a.rows(); ++r) {
      for (int c = 0; c < a.columns(); ++c) {
        if (!(a.At(r, c) == b.At(r, c))) return false;
      }
    }
    return true;
  }
  void ExpectPutBack() {
    // The setting reads back in full form: RG is written GR, and the pairs that Prepare() did not
    // give are filled in.
    EXPECT_EQ(console::GetColor(), "W/N,W+/GR,N/N,N/N,W+/GR");
    EXPECT_EQ(console::CursorRow(), 3);
    EXPECT_EQ(console::CursorColumn(), 7);
  }
  Screen before_;
};

struct FormCase {
  const char* name;
  std::function<bool(const char*)> call;
  console::Attr frame;
  console::Attr text;
  int64_t key_after_ms;  // -1: no key
  int64_t waited_ms;
  // True if the screen is put back after the wait, false if the window stays on it.
  bool saved;
};

TEST_F(MessageWindow, FormsDrawWaitAndRestore) {
  // What follows the text selects the form. Nothing, or 1, gives a notice of at most one second; 0
  // gives an alarm that stays until a key; 5, 0.5 and -3 give an alarm for that time, the negative
  // one taking none. A text such as "..." or a third argument leaves the window standing without a
  // wait.
  const FormCase cases[] = {
      {"notice", [](const char* t) { return console::OKNO_(t); }, A(0, 7), A(15, 0), -1, 1000,
       true},
      {"notice ended by a key", [](const char* t) { return console::OKNO_(t); }, A(0, 7), A(15, 0),
       300, 300, true},
      {"timed", [](const char* t) { return console::OKNO_(t, 1); }, A(0, 7), A(15, 0), -1, 1000,
       true},
      {"alarm until a key", [](const char* t) { return console::OKNO_(t, 0); }, A(15, 4), A(14, 0),
       7000, 7000, true},
      {"alarm for 5 seconds", [](const char* t) { return console::OKNO_(t, 5); }, A(15, 4),
       A(12, 0), -1, 5000, true},
      {"alarm for half a second", [](const char* t) { return console::OKNO_(t, 0.5); }, A(15, 4),
       A(12, 0), -1, 500, true},
      {"alarm with a negative time", [](const char* t) { return console::OKNO_(t, -3); }, A(15, 4),
       A(12, 0), -1, 0, true},
      {"persistent", [](const char* t) { return console::OKNO_(t, "..."); }, A(0, 7), A(15, 0), -1,
       0, false},
      {"three arguments", [](const char* t) { return console::OKNO_(t, 2, 3); }, A(0, 7), A(15, 0),
       -1, 0, false},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare();
    // The key has to be scripted before the call, which returns only when its wait is over.
    if (c.key_after_ms >= 0) keys_->PushKeyAfter(c.key_after_ms, 'k');
    const int64_t start = Elapsed();
    const int shows = keys_->show_count();
    EXPECT_TRUE(c.call("Blad inicjacji portu COM3"));
    EXPECT_EQ(Elapsed() - start, c.waited_ms);
    EXPECT_EQ(keys_->pending_keys(), 0u);
    ExpectPutBack();
    // The window as it stood: on the shown screen while waiting, on the model when it stays.
    const Screen& window = c.saved ? keys_->last_shown() : console::GetScreen();
    if (c.saved) {
      EXPECT_EQ(keys_->show_count(), shows + 1);
    }
    EXPECT_EQ(window.At(15, 30), (console::Cell{0xC9, c.frame}));
    EXPECT_EQ(window.At(19, 72), (console::Cell{0xBC, c.frame}));
    EXPECT_EQ(window.At(17, 30), (console::Cell{0xBA, c.frame}));
    // The frame takes columns 30 and 72, which leaves 41 between them. The text has 25 characters,
    // so 8 blanks stand on either side and it fills columns 39 to 63.
    EXPECT_EQ(window.RowText(17, 31, 41), "        Blad inicjacji portu COM3        ");
    EXPECT_EQ(window.At(17, 38).attr, A(7, 0));  // cleared in the default colours
    EXPECT_EQ(window.At(16, 50), (console::Cell{' ', A(7, 0)}));
    EXPECT_EQ(window.At(17, 64).attr, A(7, 0));
    for (int col = 39; col < 64; ++col) EXPECT_EQ(window.At(17, col).attr, c.text) << col;
    EXPECT_EQ(window.At(20, 50), (console::Cell{'x', A(2, 1)}));  // row 20 is not drawn on
    EXPECT_EQ(SameCells(console::GetScreen(), before_), c.saved);
  }
}

TEST_F(MessageWindow, KeyWaitingBeforeTheNoticeEndsItAndIsConsumed) {
  keys_->PushKey('q');
  console::OKNO_("Plik strukt.dbf niedostepny");
  EXPECT_EQ(Elapsed(), 0);
  // The key that ended the notice must not be left over to answer the next wait.
  EXPECT_EQ(console::WaitKey(), 0);
}

TEST_F(MessageWindow, PersistentFormNeitherWaitsNorReadsKeys) {
  keys_->PushKey('q');
  console::OKNO_("Otwieram plik libramat.dbf", "...");
  EXPECT_EQ(Elapsed(), 0);
  EXPECT_EQ(keys_->pending_keys(), 1u);
  // 26 characters start at column 51 - 13 = 38.
  EXPECT_EQ(Row(17, 38, 26), "Otwieram plik libramat.dbf");
}

// Up to 41 characters the column is 51 minus half the length, rounded down: 20 gives 41. Above
// that, half of the length less one is taken: 42 gives 51 - 20 = 31, and 80 gives 51 - 39 = 12.
// Odd lengths come out the same either way.
TEST(MessageText, CentringRule) {
  const struct {
    size_t length;
    int column;
  } cases[] = {{41, 31}, {20, 41}, {0, 51},  {1, 51},  {2, 50}, {42, 31},
               {43, 30}, {44, 30}, {45, 29}, {46, 29}, {80, 12}};
  for (const auto& c : cases) EXPECT_EQ(console::MessageTextColumn(c.length), c.column) << c.length;
}

TEST_F(MessageWindow, LongTextsCoverTheFrameAndAreNotCut) {
  // 41 characters are the most that fit between the two sides of the frame.
  const std::string fits(41, 'a');
  console::OKNO_(fits, "...");
  EXPECT_EQ(Row(17, 30, 43), "\xBA" + fits + "\xBA");
  // 43 characters start at column 30 and end at 72, so they replace both frame characters of the
  // row; column 73 stays blank.
  const std::string wide(43, 'b');
  console::OKNO_(wide, "...");
  EXPECT_EQ(Row(17, 30, 43), wide);
  EXPECT_EQ(CellAt(17, 73).ch, ' ');
}

class Question : public MessageWindow {};

// A typed letter counts in either case, but the default does not: Enter takes "T" and "Tak" as yes
// and "t" as no. With an empty or blank default Enter does nothing and the question goes on
// waiting. Esc is ignored like any other key without meaning, so it does not cancel.
TEST_F(Question, AnswersByLetterOrEnter) {
  const struct {
    const char* name;
    const char* default_answer;
    std::vector<int> keys;
    bool result;
  } cases[] = {
      {"enter takes T", "T", {key::kEnter}, true},
      {"n", "T", {'n'}, false},
      {"N", "T", {'N'}, false},
      {"t over N", "N", {'t'}, true},
      {"enter takes N", "N", {key::kEnter}, false},
      {"lower-case default", "t", {key::kEnter}, false},
      {"default Tak", "Tak", {key::kEnter}, true},
      {"enter ignored without default", "", {key::kEnter, key::kEnter, 'T'}, true},
      {"enter ignored on a blank default", " \t", {key::kEnter, 'n'}, false},
      {"other keys ignored", "T", {'x', key::kEsc, 'y', key::kDown, 'N'}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare();
    for (int k : c.keys) keys_->PushKey(k);
    EXPECT_EQ(console::OKNO("Czy kontynuowac?", c.default_answer), c.result);
    // Ignored keys are consumed as well, so none of them can answer a later question.
    EXPECT_EQ(keys_->pending_keys(), 0u);
    EXPECT_EQ(Elapsed(), 0);
    ExpectPutBack();
    EXPECT_TRUE(SameCells(console::GetScreen(), before_));
    EXPECT_EQ(console::CursorState(), 1);
  }
}

// The box covers rows 18 to 20 and columns 37 to 65. It cuts through the bottom frame of the
// window on row 19 and reaches one row below it, so restoring the screen has to include row 20.
TEST_F(Question, DrawsTheAnswerBoxOverTheWindow) {
  Prepare();
  keys_->PushKey('T');
  console::OKNO("Czy kontynuowac?", "T");
  const Screen& shown = keys_->last_shown();
  EXPECT_EQ(shown.At(15, 30).ch, 0xC9);
  EXPECT_EQ(shown.RowText(17, 43, 16), "Czy kontynuowac?");
  EXPECT_EQ(shown.At(18, 37), (console::Cell{0xDA, A(7, 0)}));
  EXPECT_EQ(shown.At(19, 37).ch, 0xB3);
  EXPECT_EQ(shown.At(20, 65), (console::Cell{0xD9, A(7, 0)}));
  EXPECT_EQ(shown.At(19, 30).ch, 0xC8);  // the window frame left of the box
  EXPECT_EQ(shown.At(19, 36).ch, 0xCD);
  EXPECT_EQ(shown.At(20, 36), (console::Cell{'x', A(2, 1)}));
  // The sixteenth character, in column 38 + 15 = 53, is the default answer. It has a colour of its
  // own and the cursor stands on it.
  EXPECT_EQ(shown.RowText(19, 38, 16), "      [T/N]  ? T");
  EXPECT_EQ(shown.At(19, 52).attr, A(7, 0));
  EXPECT_EQ(shown.At(19, 53).attr, A(15, 4));
  EXPECT_EQ(shown.cursor_row, 19);
  EXPECT_EQ(shown.cursor_column, 53);
  EXPECT_EQ(shown.cursor_state, 1);

  keys_->PushKey('N');
  console::OKNO("Pytanie", "");
  // With an empty default the cursor stands one column further left than with "T".
  EXPECT_EQ(keys_->last_shown().cursor_column, 52);
}

TEST_F(Question, AutomaticAnswer) {
  Prepare();
  const uint64_t version = console::GetScreen().version();
  // The third argument "Tak" answers yes at once, even against the default "N".
  EXPECT_TRUE(console::OKNO("Czy?", "N", "Tak"));
  // An unchanged version proves more than equal cells would: the window was not even drawn and
  // taken away again.
  EXPECT_EQ(console::GetScreen().version(), version);
  EXPECT_EQ(keys_->show_count(), 0);
  // These values do not answer: the comparison minds case, so "tak" is not enough. The question is
  // then shown once and the scripted 'n' decides against the default "T".
  for (const char* shown_anyway : {"", "tak", "N"}) {
    SCOPED_TRACE(shown_anyway);
    keys_->PushKey('n');
    const int shows = keys_->show_count();
    EXPECT_FALSE(console::OKNO("Czy?", "T", shown_anyway));
    EXPECT_EQ(keys_->show_count(), shows + 1);
  }
}

// Without an argument the first pair is W/N; the number 1 and a text both give N/W. The other
// pairs stay the same.
TEST_F(ConsoleTest, MonitorSchemes) {
  EXPECT_TRUE(console::MONITOR());
  EXPECT_EQ(console::GetColor(), "W/N,W+/N,N/N,N/N,W+/N");
  EXPECT_TRUE(console::MONITOR(1));
  EXPECT_EQ(console::GetColor(), "N/W,W+/N,N/N,N/N,W+/N");
  EXPECT_TRUE(console::MONITOR(std::string("anything")));
  EXPECT_EQ(console::GetColor(), "N/W,W+/N,N/N,N/N,W+/N");
}

// Only the left side is padded, by half of what is missing to 80, rounded down: 3 characters get
// 77 / 2 = 38 blanks. At 79 that half is already 0, and longer texts come back whole.
TEST(ScreenHelpers, Centruj) {
  EXPECT_EQ(console::CENTRUJ(""), std::string(40, ' '));
  EXPECT_EQ(console::CENTRUJ("abc"), std::string(38, ' ') + "abc");
  EXPECT_EQ(console::CENTRUJ(std::string(78, 'a')), " " + std::string(78, 'a'));
  for (size_t length : {79u, 80u, 81u, 120u}) {
    EXPECT_EQ(console::CENTRUJ(std::string(length, 'a')), std::string(length, 'a')) << length;
  }
}

// The first two characters of the code decide, so "012" is January, while "1" and " 1" are
// unknown. Code "13" has a name too. Month names are set to the right in 11 columns, the length of
// the longest, but the word for an unknown month is set to the left.
TEST(ScreenHelpers, Miesiac) {
  const struct {
    const char* code;
    const char* field;
  } cases[] = {{"01", "    Styczen"}, {"012", "    Styczen"}, {"02", "       Luty"},
               {"05", "        Maj"}, {"10", "Pazdziernik"},  {"12", "   Grudzien"},
               {"13", "  Trzynasty"}, {"1", "nieznany   "},   {"00", "nieznany   "},
               {"", "nieznany   "},   {"14", "nieznany   "},  {" 1", "nieznany   "}};
  for (const auto& c : cases) {
    EXPECT_EQ(console::MIESIAC(c.code, "15"), std::string(c.field) + " '15") << c.code;
  }
  EXPECT_EQ(console::MIESIAC("03", "15"), "     Marzec '15");
  // 11 for the month, 2 for the blank and the apostrophe, 2 for the year. The year is not cut, so
  // "2026" makes the result two characters longer.
  EXPECT_EQ(console::MIESIAC("03", "15").size(), 15u);
  EXPECT_EQ(console::MIESIAC("03", "2026"), "     Marzec '2026");
}

}  // namespace
}  // namespace console_test
