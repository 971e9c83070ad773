/*
 * Checks FieldEditor, which holds the content of one input field and edits it at a cursor position
 * under a picture such as 999.99. An editor is built from a picture, a flag for numbers and a
 * length, then loaded with LoadNumber or LoadText. Type and the move and delete methods work on
 * that buffer, and Display, TextValue and NumberValue read it back.
 */
#include "console/field_editor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "console/keys.h"

namespace console_test {
namespace {

using console::FieldEditor;
using Typed = FieldEditor::Typed;

// Values are right-aligned and shown with the decimals of the picture. One that is too wide shows
// as stars, like 12345 in 999. An empty picture gives ten columns, and -0.2 in 99 shows 0 without
// a minus sign.
TEST(FieldEditor, NumbersAreFormattedByTheirTemplate) {
  const struct {
    const char* picture;
    double value;
    const char* shown;
  } cases[] = {
      {"9", 0, "0"},
      {"9", 5, "5"},
      {"99999", 9600, " 9600"},
      {"99999", 0, "    0"},
      {"99999", -12, "  -12"},
      {"999", 12345, "***"},
      {"999.99", 3.14159, "  3.14"},
      {"999.99", -0.5, " -0.50"},
      {"", 42, "        42"},
      {"99", -0.2, " 0"},
  };
  for (const auto& c : cases) {
    FieldEditor editor(c.picture, true, 0);
    editor.LoadNumber(c.value);
    EXPECT_EQ(editor.Display(), c.shown) << c.picture << " " << c.value;
  }
}

// Loading keeps the case of the text even under !, which converts typed characters only. In (999)
// the brackets are literals, so the cursor starts at column 1. With an empty picture the third
// constructor argument sets the width.
TEST(FieldEditor, TextsFillTheEditablePositions) {
  const struct {
    const char* picture;
    const char* value;
    const char* shown;
    int first_column;
  } cases[] = {
      {"!!!!", "ab", "ab  ", 0},
      {"!!", "abcd", "ab", 0},
      {"(999)", "12", "(12 )", 1},
      {"", "free", "free", 0},
  };
  for (const auto& c : cases) {
    FieldEditor editor(c.picture, false, std::string(c.value).size());
    editor.LoadText(c.value);
    EXPECT_EQ(editor.Display(), c.shown) << c.picture;
    EXPECT_EQ(editor.DisplayColumn(), c.first_column) << c.picture;
  }
}

using Op = std::function<bool(FieldEditor&)>;  // returns whether the buffer changed
// A move leaves the buffer alone, so the wrapper reports no change.
Op Move(void (FieldEditor::*move)()) {
  return [move](FieldEditor& e) {
    (e.*move)();
    return false;
  };
}
Op Edit(bool (FieldEditor::*edit)()) {
  return [edit](FieldEditor& e) { return (e.*edit)(); };
}
// Starting from Home makes the count absolute. Right stops at the last position, which At(20)
// relies on in an eight-position field.
Op At(int position) {
  return [position](FieldEditor& e) {
    e.Home();
    for (int i = 0; i < position; ++i) e.Right();
    return false;
  };
}

// Deletions pull the rest left and add blanks at the end. DeleteWordRight takes the word and the
// blank after it, so ab cd ef becomes cd ef; DeleteWordLeft from 5 removes cd and leaves both
// blanks. End goes just past the text, to 5 for ab cd, but to the last position, 7, in a full
// field and to 0 in a blank one.
TEST(FieldEditor, MovesAndDeletionsKeepTheWidth) {
  const struct {
    const char* name;
    const char* text;  // eight characters in an eight-position text field
    std::vector<Op> ops;
    const char* shown;
    int position;
    bool changed;
  } cases[] = {
      {"backspace", "abcdef  ", {At(3), Edit(&FieldEditor::Backspace)}, "abdef   ", 2, true},
      {"backspace at start", "abcdef  ", {Edit(&FieldEditor::Backspace)}, "abcdef  ", 0, false},
      {"delete", "abcdef  ", {At(2), Edit(&FieldEditor::Delete)}, "abdef   ", 2, true},
      {"delete word right", "ab cd ef", {Edit(&FieldEditor::DeleteWordRight)}, "cd ef   ", 0, true},
      {"delete word right mid",
       "ab cd ef",
       {At(3), Edit(&FieldEditor::DeleteWordRight)},
       "ab ef   ",
       3,
       true},
      {"delete to end", "ab cd ef", {At(3), Edit(&FieldEditor::DeleteToEnd)}, "ab      ", 3, true},
      {"delete word left",
       "ab cd ef",
       {At(5), Edit(&FieldEditor::DeleteWordLeft)},
       "ab  ef  ",
       3,
       true},
      {"word left", "ab cd ef", {At(7), Move(&FieldEditor::WordLeft)}, "ab cd ef", 6, false},
      {"word left twice",
       "ab cd ef",
       {At(6), Move(&FieldEditor::WordLeft), Move(&FieldEditor::WordLeft)},
       "ab cd ef",
       0,
       false},
      {"word right", "ab cd ef", {Move(&FieldEditor::WordRight)}, "ab cd ef", 3, false},
      {"word right past last",
       "ab cd   ",
       {At(3), Move(&FieldEditor::WordRight)},
       "ab cd   ",
       5,
       false},
      {"end after text", "ab cd   ", {Move(&FieldEditor::End)}, "ab cd   ", 5, false},
      {"end of a full field", "abcdefgh", {Move(&FieldEditor::End)}, "abcdefgh", 7, false},
      {"end of a blank field", "        ", {At(4), Move(&FieldEditor::End)}, "        ", 0, false},
      {"left stops at start", "abc     ", {Move(&FieldEditor::Left)}, "abc     ", 0, false},
      {"right stops at last", "abc     ", {At(20)}, "abc     ", 7, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FieldEditor editor("XXXXXXXX", false, 8);
    editor.LoadText(c.text);
    bool changed = false;
    // The operation stands first because || would otherwise skip the remaining ones once the text
    // had changed.
    for (const Op& op : c.ops) changed = op(editor) || changed;
    EXPECT_EQ(editor.Display(), c.shown);
    EXPECT_EQ(editor.position(), c.position);
    EXPECT_EQ(changed, c.changed);
  }
}

// A 9 takes a minus sign in a number field but not in a text field. A and N accept ASCII letters
// and refuse 0xA5, a letter in CP852, while X and ! take it.
TEST(FieldEditor, TemplatePositionsAcceptTheirCharacters) {
  const struct {
    const char* picture;
    bool is_number;
    std::string accepted;
    std::string refused;
  } cases[] = {
      {"9", true, "0123456789-", "a ,.+x"}, {"9", false, "0123456789", "-a x"},
      {"A", false, "azAZ", "09 -\xA5"},     {"N", false, "az09", " -\xA5"},
      {"X", false, "a Z9-\xA5\xFF", ""},    {"!", false, "a Z9-\xA5", ""},
      {"#", true, "09 -+", "a."},
  };
  for (const auto& c : cases) {
    FieldEditor editor(c.picture, c.is_number, 1);
    for (char ch : c.accepted) {
      EXPECT_TRUE(editor.CanType(static_cast<unsigned char>(ch))) << c.picture << " '" << ch << "'";
    }
    for (char ch : c.refused) {
      EXPECT_FALSE(editor.CanType(static_cast<unsigned char>(ch)))
          << c.picture << " '" << ch << "'";
      EXPECT_EQ(editor.Type(static_cast<unsigned char>(ch), false), Typed::kRefused);
    }
  }
  FieldEditor editor("XX", false, 2);
  // Control codes and the shift-tab key are refused even by X, which takes the other bytes tried
  // above.
  for (int control : {0, 8, 13, 27, 31, console::key::kShiftTab}) {
    EXPECT_FALSE(editor.CanType(control)) << control;
  }
}

TEST(FieldEditor, TypingOverwritesInsertsAndReportsAFullField) {
  FieldEditor text("!!!!", false, 4);
  text.LoadText("SI");
  EXPECT_EQ(text.Type('t', false), Typed::kAccepted);
  EXPECT_EQ(text.Display(), "TI  ");
  EXPECT_EQ(text.position(), 1);
  EXPECT_EQ(text.Type('x', true), Typed::kAccepted);
  EXPECT_EQ(text.Display(), "TXI ");
  EXPECT_EQ(text.Type('y', true), Typed::kAccepted);
  EXPECT_EQ(text.Display(), "TXYI");  // the blank dropped off the end
  EXPECT_EQ(text.Type('z', true), Typed::kFull);
  EXPECT_EQ(text.Display(), "TXYZ");
  EXPECT_EQ(text.TextValue(), "TXYZ");

  FieldEditor number("99999", true, 0);
  number.LoadNumber(0);
  // Without this the loaded 0 would stay in the last position, and -120 would read as -1200.
  number.Blank();
  for (char c : std::string("-120")) EXPECT_EQ(number.Type(c, false), Typed::kAccepted);
  EXPECT_EQ(number.NumberValue(), -120);
  EXPECT_EQ(number.Type('3', false), Typed::kFull);
  EXPECT_EQ(number.NumberValue(), -1203);
}

// The command field's "!" upper-cases the Polish letters too (CP852 pairs), not only ASCII; the
// other positions keep what was typed.
TEST(FieldEditor, BangUpperCasesPolishLettersAsTyped) {
  const struct {
    const char* what;
    std::string typed;
    std::string shown;
  } cases[] = {
      {"ASCII", "az", "AZ"},
      {"a-ogonek, c-acute, e-ogonek", "\xA5\x86\xA9", "\xA4\x8F\xA8"},
      {"l-stroke, n-acute, o-acute", "\x88\xE4\xA2", "\x9D\xE3\xE0"},
      {"s-acute, z-acute, z-dot", "\x98\xAB\xBE", "\x97\x8D\xBD"},
      {"capitals stay", "\xA4\x9D\xBD", "\xA4\x9D\xBD"},
      {"digits, signs and box glyphs stay", "9-.\xC4", "9-.\xC4"},
  };
  for (const auto& c : cases) {
    // One picture character per byte is enough, since CP852 keeps each letter in one byte. The
    // same bytes go to an X field to show that the conversion comes from the !.
    FieldEditor bang(std::string(c.typed.size(), '!'), false, c.typed.size());
    FieldEditor any(std::string(c.typed.size(), 'X'), false, c.typed.size());
    for (char ch : c.typed) {
      bang.Type(static_cast<unsigned char>(ch), false);
      any.Type(static_cast<unsigned char>(ch), false);
    }
    EXPECT_EQ(bang.Display(), c.shown) << c.what;
    EXPECT_EQ(any.Display(), c.typed) << c.what;
  }
}

TEST(FieldEditor, PointMovesToTheDecimalPosition) {
  FieldEditor editor("999.99", true, 0);
  editor.LoadNumber(0);
  editor.Blank();
  EXPECT_EQ(editor.Type('1', false), Typed::kAccepted);
  EXPECT_EQ(editor.Type('2', false), Typed::kAccepted);
  // The comma acts as the point: 12 moves right against the decimal point and the cursor goes to
  // column 4, past the point in column 3. The 5 then lands in the tenths, which gives 12.5.
  EXPECT_EQ(editor.Type(',', false), Typed::kAccepted);
  EXPECT_EQ(editor.Display(), " 12.  ");
  EXPECT_EQ(editor.DisplayColumn(), 4);
  EXPECT_EQ(editor.Type('5', false), Typed::kAccepted);
  EXPECT_DOUBLE_EQ(editor.NumberValue(), 12.5);

  // A picture without decimals has no point to move to, so both characters are refused.
  FieldEditor whole("99999", true, 0);
  EXPECT_EQ(whole.Type('.', false), Typed::kRefused);
  EXPECT_EQ(whole.Type(',', false), Typed::kRefused);
}

}  // namespace
}  // namespace console_test
