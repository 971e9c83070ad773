/*
 * Shows messages and yes/no questions in a window over the message area, and builds a few screen
 * texts. The window functions note the cursor and colours, draw through DrawWindow, and put both
 * back at the end. Forms that wait also save the area beneath and restore it, while the persistent
 * form leaves its window standing. Two small functions instead change the current colours for the
 * caller and leave them changed.
 */
#include "console/message_window.h"

#include <cmath>
#include <optional>

#include "console/console.h"
#include "console/keys.h"
#include "platform/ascii.h"

namespace console {
namespace {

// The window text colours are kept with quotation marks around them, as the suite stores them;
// the colour grammar ignores the marks.
constexpr const char* kFrameNormal = "0/7";
constexpr const char* kTextNormal = "\"W+/N\"";
constexpr const char* kFrameAlarm = "W+/R";
constexpr const char* kTextAlarmUntilKey = "\"RG+/N\"";
constexpr const char* kTextAlarm = "\"R+/N\"";

// Default colours, cleared window, double frame, the text on the text row.
void DrawWindow(std::string_view text, const char* frame_colour, const char* text_colour) {
  SetColor("");
  ClearArea(kMessageTop, kMessageLeft, kMessageBottom, kMessageRight);
  SetColor(frame_colour);
  DrawBox(kMessageTop, kMessageLeft, kMessageBottom, kMessageRight, 2);
  SetColor(text_colour);
  WriteAt(kMessageTextRow, MessageTextColumn(text.size()), text);
}

// AskYesNo relies on this one area to cover its answer box as well, rows 18 to 20 and columns 37
// to 65.
SavedArea SaveMessageArea() {
  return SaveArea(kMessageTop, kMessageLeft, kMessageSavedBottom, kMessageRight);
}

// wait: seconds as WaitKey takes them; none for the persistent form, which also saves nothing.
bool ShowMessage(std::string_view text, const char* frame_colour, const char* text_colour,
                 std::optional<double> wait) {
  // Cursor and colours must be read before DrawWindow, which changes both.
  const int row = CursorRow();
  const int column = CursorColumn();
  std::optional<SavedArea> saved;
  if (wait) saved = SaveMessageArea();
  const std::string colours = GetColor();
  DrawWindow(text, frame_colour, text_colour);
  if (wait) WaitKey(*wait);
  SetColor(colours);
  if (saved) RestoreArea(*saved);
  SetCursorPos(row, column);
  return true;
}

}  // namespace

// Centres a text in 41 columns starting at 31: length 20 gives 31 + 10 = 41. Length 43 gives 30,
// one column further left. Working in double keeps the unsigned length from wrapping below zero.
int MessageTextColumn(size_t length) {
  return 31 + static_cast<int>(std::trunc((41.0 - static_cast<double>(length)) / 2.0));
}

bool ShowNoticeWindow(std::string_view text) {
  return ShowMessage(text, kFrameNormal, kTextNormal, 1.0);
}

// Exactly one second selects the plain notice colours; other times use the alarm frame, with a
// text colour of its own for the wait without limit.
bool ShowTimedWindow(std::string_view text, double seconds) {
  if (seconds == 1) return ShowNoticeWindow(text);
  if (seconds == 0) return ShowMessage(text, kFrameAlarm, kTextAlarmUntilKey, 0.0);
  // WaitKey takes 0 as "no limit"; a negative time must not become one.
  return ShowMessage(text, kFrameAlarm, kTextAlarm, seconds > 0 ? seconds : -1.0);
}

bool ShowPersistentWindow(std::string_view text) {
  return ShowMessage(text, kFrameNormal, kTextNormal, std::nullopt);
}

bool AskYesNo(std::string_view question, std::string_view default_answer,
              std::string_view automatic_answer) {
  // Only a leading capital T skips the question; an automatic "N" still asks.
  if (!automatic_answer.empty() && automatic_answer.front() == 'T') return true;
  return AskYesNo(question, default_answer);
}

bool AskYesNo(std::string_view question, std::string_view default_answer) {
  const int row = CursorRow();
  const int column = CursorColumn();
  const SavedArea saved = SaveMessageArea();
  const std::string colours = GetColor();
  DrawWindow(question, kFrameNormal, kTextNormal);

  SetColor("");
  ClearArea(18, 37, 20, 65);
  DrawBox(18, 37, 20, 65, 1);
  SetCursorState(1);
  WriteAt(19, 38, "      [T/N]  ? ");
  SetColor(IsColor() ? "W+/R" : "N/W");
  // The 15 characters written from column 38 end at 52, so the default answer starts at 53.
  // Stepping back one column then puts the cursor on its last character.
  WriteAt(19, CursorColumn(), default_answer);
  SetCursorPos(19, CursorColumn() - 1);

  std::string answer;
  while (answer.empty()) {
    const int key = WaitKey(0);
    if (key == 'T' || key == 't') {
      answer = "T";
    } else if (key == 'N' || key == 'n') {
      // Other keys, Esc among them, leave the answer empty and the loop waiting. Enter counts only
      // when the default is not blank.
      answer = "N";
    } else if (key == key::kEnter && !platform::ascii::IsBlankText(default_answer)) {
      answer = std::string(default_answer);
    }
  }

  SetColor(colours);
  RestoreArea(saved);
  SetCursorPos(row, column);
  // The loop ends with a non-empty answer, so front() is valid. A default taken by Enter means yes
  // only if it begins with a capital T.
  return answer.front() == 'T';
}

bool UseNormalColors() {
  SetColor(IsColor() ? "W,W+" : "U,U+");
  return true;
}

bool UseHighlightedColors() {
  SetColor(IsColor() ? "N/W" : "U+");
  return true;
}

std::string CentredText(std::string_view text) {
  // Signed arithmetic lets a text wider than 80 give a negative count, which becomes no blanks.
  // Ten characters get 35.
  const long long blanks = (80 - static_cast<long long>(text.size())) / 2;  // toward zero
  return std::string(blanks > 0 ? static_cast<size_t>(blanks) : 0, ' ') + std::string(text);
}

// The names, like the fallback, are 11 characters wide, so the year always starts in the same
// column. Only the first two characters of the code count: "03" finds Marzec, while "3" is too
// short and keeps the fallback.
std::string MonthField(std::string_view month_code, std::string_view year) {
  static constexpr const char* kMonths[] = {
      "    Styczen", "       Luty", "     Marzec", "   Kwiecien", "        Maj",
      "   Czerwiec", "     Lipiec", "   Sierpien", "   Wrzesien", "Pazdziernik",
      "   Listopad", "   Grudzien", "  Trzynasty"};
  std::string field = "nieznany   ";
  if (month_code.size() >= 2) {
    for (int month = 1; month <= 13; ++month) {
      const char code[3] = {static_cast<char>('0' + month / 10),
                            static_cast<char>('0' + month % 10), '\0'};
      if (month_code.substr(0, 2) == code) field = kMonths[month - 1];
    }
  }
  return field + " '" + std::string(year);
}

}  // namespace console
