/*
 * Talks to the user through the shared console: an error dialog with buttons, message windows,
 * plain lines and pauses. ChooseAfterError wraps the message, draws a box over the screen, loops
 * on keys until a button is chosen, and puts back the area, colours and cursor it found.
 * KeepMessageArea and RestoreMessageArea work as a stack of saved screen areas. The remaining
 * methods pass their work on to the console, the message windows or the platform layer.
 */
#include "console/console_operator.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "console/keys.h"
#include "console/message_window.h"
#include "platform/ascii.h"
#include "platform/lifecycle.h"

namespace console {
namespace {

constexpr int kLeft = 4;
constexpr int kRight = 75;
// 75 - 4 - 3 = 68 columns: text runs from column 6 to 73, between the blanks at 5 and 74.
constexpr size_t kTextWidth = kRight - kLeft - 3;  // a blank column inside each side
constexpr size_t kMaxLines = 6;
constexpr char kFrameColor[] = "W+/R";
constexpr char kTextColor[] = "W+/N";
constexpr char kChoiceColor[] = "W/N";
constexpr char kSelectedColor[] = "N/W";

using platform::ErrorChoice;

// label has a blank on each side, so label[1] is the letter that picks the button; letters must
// differ between buttons.
struct Button {
  ErrorChoice choice;
  std::string label;
  int column = 0;
};

// Quit is present in every case and comes first. The row is centred with gaps of three columns:
// all three buttons take 6 + 7 + 9 + 6 = 28 columns, so they start at (80 - 28) / 2 = 26, then 35
// and 45.
std::vector<Button> Buttons(bool can_retry, bool can_default) {
  std::vector<Button> buttons = {{ErrorChoice::kQuit, " Quit "}};
  if (can_retry) buttons.push_back({ErrorChoice::kRetry, " Retry "});
  if (can_default) buttons.push_back({ErrorChoice::kDefault, " Default "});
  int width = 0;
  for (const Button& button : buttons) width += static_cast<int>(button.label.size());
  width += 3 * static_cast<int>(buttons.size() - 1);
  int column = (kLeft + kRight + 1 - width) / 2;
  for (Button& button : buttons) {
    button.column = column;
    column += static_cast<int>(button.label.size()) + 3;
  }
  return buttons;
}

// Leaves the colour of the last button in force; the dialog restores the caller's colours at its
// end.
void DrawButtons(const std::vector<Button>& buttons, size_t selected, int row) {
  for (size_t i = 0; i < buttons.size(); ++i) {
    SetColor(i == selected ? kSelectedColor : kChoiceColor);
    WriteAt(row, buttons[i].column, buttons[i].label);
  }
}

char Upper(int key) { return static_cast<char>(platform::ascii::ToUpper(key)); }

}  // namespace

// width must be above 0, or the loop could stop advancing. Blanks at a break are dropped, and an
// empty message still gives one empty line.
std::vector<std::string> WrapMessage(const std::string& message, size_t width) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < message.size()) {
    size_t end = std::min(message.size(), start + width);
    if (end < message.size()) {
      // The search includes position end itself, so a word that exactly fills the line stays
      // whole: "Cannot open file" at width 11 gives "Cannot open" and "file". A word longer than
      // width is cut.
      const size_t blank = message.rfind(' ', end);
      if (blank != std::string::npos && blank > start) end = blank;
    }
    lines.push_back(message.substr(start, end - start));
    start = end;
    while (start < message.size() && message[start] == ' ') ++start;
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

ErrorChoice ConsoleOperator::ChooseAfterError(const std::string& message, bool can_retry,
                                              bool can_default) {
  std::vector<std::string> lines = WrapMessage(message, kTextWidth);
  // Text beyond the sixth line is not shown, which limits the box to 11 rows.
  if (lines.size() > kMaxLines) lines.resize(kMaxLines);
  const int height =
      static_cast<int>(lines.size()) + 5;  // frame, blank, text, blank, choices, frame
  const int top = (kRows - height) / 2;
  const int bottom = top + height - 1;

  // Cursor, area and colours are recorded before ClearArea, which moves the cursor and wipes the
  // cells.
  const int cursor_row = CursorRow();
  const int cursor_column = CursorColumn();
  const int cursor_state = SetCursorState(0);
  const SavedArea saved = SaveArea(top, kLeft, bottom, kRight);
  const std::string colors = SetColor("");
  ClearArea(top, kLeft, bottom, kRight);
  SetColor(kFrameColor);
  DrawBox(top, kLeft, bottom, kRight, 2);
  SetColor(kTextColor);
  for (size_t i = 0; i < lines.size(); ++i) {
    console::WriteAt(top + 2 + static_cast<int>(i), kLeft + 2, lines[i]);
  }
  const std::vector<Button> buttons = Buttons(can_retry, can_default);
  // Enter on a fresh dialog never ends the program: the first choice offered after Quit is lit.
  size_t selected = buttons.size() > 1 ? 1 : 0;
  std::optional<ErrorChoice> chosen;
  while (!chosen) {
    DrawButtons(buttons, selected, bottom - 1);
    const int key = console::WaitKey(0);
    if (key == key::kLeft || key == key::kShiftTab) {
      // Adding the size first keeps the unsigned value from wrapping below zero: with three
      // buttons, 0 goes to (0 + 3 - 1) % 3 = 2.
      selected = (selected + buttons.size() - 1) % buttons.size();
    } else if (key == key::kRight || key == key::kTab) {
      selected = (selected + 1) % buttons.size();
    } else if (key == key::kEnter) {
      chosen = buttons[selected].choice;
    } else {
      // A letter chooses at once, without Enter and in either case. Other keys, such as R when
      // Retry is not offered, match nothing and the loop waits again.
      for (const Button& button : buttons) {
        if (Upper(key) == button.label[1]) chosen = button.choice;
      }
    }
  }
  RestoreArea(saved);
  SetColor(colors);
  SetCursorState(cursor_state);
  // The position comes last, since the drawing above moved the cursor.
  SetCursorPos(cursor_row, cursor_column);
  return *chosen;
}

// Each call adds one saved area, so calls can nest; RestoreMessageArea puts back the latest first.
void ConsoleOperator::KeepMessageArea() {
  kept_.push_back(SaveArea(kMessageTop, kMessageLeft, kMessageSavedBottom, kMessageRight));
}

void ConsoleOperator::RestoreMessageArea() {
  // A restore without a kept area does nothing.
  if (kept_.empty()) return;
  RestoreArea(kept_.back());
  kept_.pop_back();
}

// Mind the crossed names: ShowNotice opens the persistent window, and ShowNoticeWindow serves
// ShowMessage.
void ConsoleOperator::ShowNotice(const std::string& text) { ShowPersistentWindow(text); }

void ConsoleOperator::ShowMessage(const std::string& text) { ShowNoticeWindow(text); }

void ConsoleOperator::ShowAt(int row, int column, const std::string& text) {
  console::WriteAt(row, column, text);
}

// Switches to the default colours and leaves them in force. The closing NewLine puts the cursor on
// a fresh line below the report.
void ConsoleOperator::Report(const std::vector<std::string>& lines) {
  SetColor("");
  for (const std::string& line : lines) NewLine({line});
  NewLine();
}

// Puts all values on one new line in the current colours, unlike Report, which gives each its own
// line.
void ConsoleOperator::SayLine(const std::vector<std::string>& values) {
  std::vector<Value> shown(values.begin(), values.end());
  NewLine(shown);
}

// A key press ends the pause early and is consumed; 0 seconds waits for a key without limit.
void ConsoleOperator::Pause(double seconds) { console::WaitKey(seconds); }

int ConsoleOperator::WaitKey() { return console::WaitKey(0); }

void ConsoleOperator::Stop(int exit_code) { platform::EndProgram(exit_code); }

}  // namespace console
