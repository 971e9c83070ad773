/*
 * Puts one error on the text screen as a modal box and turns the operator's key into an answer.
 * The record's message is cut into lines, their number sets the height of the box, and a loop
 * redraws the buttons and waits for keys until a choice is made. What the box covers is saved
 * before the first drawing and put back before the choice is acted on, so quitting writes its
 * lines on the restored screen.
 */
#include "tables/error_dialog.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/keys.h"
#include "platform/ascii.h"
#include "platform/call_frames.h"
#include "platform/files.h"
#include "platform/lifecycle.h"

namespace tables {
namespace {

constexpr int kLeft = 4;
constexpr int kRight = 75;
// The frame stands in columns 4 and 75 and the blanks in 5 and 74, so text runs from column 6 to
// 73: 75 - 4 - 3 = 68 characters.
constexpr size_t kTextWidth = kRight - kLeft - 3;  // a blank column inside each side
constexpr size_t kMaxLines = 6;
constexpr char kFrameColor[] = "W+/R";
constexpr char kTextColor[] = "W+/N";
constexpr char kChoiceColor[] = "W/N";
constexpr char kSelectedColor[] = "N/W";

enum class Choice { kQuit, kRetry, kDefault };

struct Button {
  Choice choice;
  std::string label;
  int column = 0;
};

std::vector<Button> Buttons(const ErrorRecord& record) {
  // Quit is offered whatever the record allows, so the list is never empty; the modulo steps in
  // AskAboutError divide by its size.
  std::vector<Button> buttons = {{Choice::kQuit, " Quit "}};
  if (record.can_retry) buttons.push_back({Choice::kRetry, " Retry "});
  if (record.can_default) buttons.push_back({Choice::kDefault, " Default "});
  int width = 0;
  for (const Button& button : buttons) width += static_cast<int>(button.label.size());
  width += 3 * static_cast<int>(buttons.size() - 1);
  // With all three buttons the labels take 6 + 7 + 9 and the two gaps 3 each, 28 in all: Quit
  // starts at (80 - 28) / 2 = 26, Retry at 35, Default at 45.
  int column = (kLeft + kRight + 1 - width) / 2;
  for (Button& button : buttons) {
    button.column = column;
    column += static_cast<int>(button.label.size()) + 3;
  }
  return buttons;
}

void DrawButtons(const std::vector<Button>& buttons, size_t selected, int row) {
  for (size_t i = 0; i < buttons.size(); ++i) {
    console::SetColor(i == selected ? kSelectedColor : kChoiceColor);
    console::WriteAt(row, buttons[i].column, buttons[i].label);
  }
}

char Upper(int key) { return static_cast<char>(platform::ascii::ToUpper(key)); }

}  // namespace

// The width must be at least 1, since each pass has to move start forward for the loop to end.
std::vector<std::string> WrapMessage(const std::string& message, size_t width) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < message.size()) {
    size_t end = std::min(message.size(), start + width);
    if (end < message.size()) {
      // The search includes position end itself, so a word that exactly fills the width stays
      // whole. "Open error" at width 4 gives "Open", then "erro" and "r": the only blank now lies
      // before start, so the long word is cut.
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

ErrorAnswer AskAboutError(const ErrorRecord& record) {
  std::vector<std::string> lines = WrapMessage(ErrorMessage(record), kTextWidth);
  // Text beyond the sixth line is dropped, which keeps the box at 11 rows or fewer.
  if (lines.size() > kMaxLines) lines.resize(kMaxLines);
  const int height =
      static_cast<int>(lines.size()) + 5;  // frame, blank, text, blank, choices, frame
  const int top = (console::kRows - height) / 2;
  const int bottom = top + height - 1;

  const int cursor_row = console::CursorRow();
  const int cursor_column = console::CursorColumn();
  const int cursor_state = console::SetCursorState(0);
  const console::SavedArea saved = console::SaveArea(top, kLeft, bottom, kRight);
  const std::string colors = console::SetColor("");
  console::ClearArea(top, kLeft, bottom, kRight);
  console::SetColor(kFrameColor);
  console::DrawBox(top, kLeft, bottom, kRight, 2);
  console::SetColor(kTextColor);
  for (size_t i = 0; i < lines.size(); ++i) {
    console::WriteAt(top + 2 + static_cast<int>(i), kLeft + 2, lines[i]);
  }
  const std::vector<Button> buttons = Buttons(record);
  // Enter on a fresh dialog never ends the program: the first choice offered after Quit is lit.
  size_t selected = buttons.size() > 1 ? 1 : 0;
  std::optional<Choice> chosen;
  while (!chosen) {
    DrawButtons(buttons, selected, bottom - 1);
    const int key = console::WaitKey(0);
    if (key == console::key::kLeft || key == console::key::kShiftTab) {
      // Adding the size before subtracting keeps the unsigned index from passing below zero: from
      // 0 with three buttons, (0 + 3 - 1) % 3 = 2, the last one.
      selected = (selected + buttons.size() - 1) % buttons.size();
    } else if (key == console::key::kRight || key == console::key::kTab) {
      selected = (selected + 1) % buttons.size();
    } else if (key == console::key::kEnter) {
      chosen = buttons[selected].choice;
    } else {
      for (const Button& button : buttons) {
        // Each label starts with a blank, so its letter is at index 1, and it must be a capital
        // because only the key is converted. Buttons not offered are not in the list, so their
        // letters do nothing.
        if (Upper(key) == button.label[1]) chosen = button.choice;
      }
    }
  }
  console::RestoreArea(saved);
  console::SetColor(colors);
  console::SetCursorState(cursor_state);
  console::SetCursorPos(cursor_row, cursor_column);
  // QuitAfterError does not return, so only Retry and Default reach the next line.
  if (*chosen == Choice::kQuit) QuitAfterError(record);
  return *chosen == Choice::kRetry ? ErrorAnswer::kRetry : ErrorAnswer::kDefault;
}

void QuitAfterError(const ErrorRecord& record) {
  console::SetColor("");
  console::NewLine({ErrorMessage(record)});
  const std::vector<platform::FrameInfo>& frames = platform::CallFrames();
  for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
    console::NewLine({"Called from " + frame->name + "(" + std::to_string(frame->call_line) + ")"});
  }
  console::NewLine();
  // Anyone may plant a link named error.log in a shared folder: the name itself is replaced.
  platform::ReplaceFileContents("error.log", ErrorReport(record), platform::Links::kReplace);
  platform::EndProgram(1);
}

}  // namespace tables
