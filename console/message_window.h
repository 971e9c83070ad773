// The suite's message windows and small screen helpers: a notice, timed, alarm or persistent
// window in the message area (rows 15-20, columns 30-72), a yes/no question, the normal or
// highlighted colour scheme, a text centred on an 80-column line and a month field. Each is also
// there under the system's name (OKNO_ for _OKNO_, OKNO, MONITOR, CENTRUJ, MIESIAC). They keep no
// state; every window puts the colours and the cursor position back as it found them.
#pragma once

#include <string>
#include <string_view>

namespace console {

// The message area.
constexpr int kMessageTop = 15;
constexpr int kMessageLeft = 30;
constexpr int kMessageBottom = 19;       // the window's bottom frame row
constexpr int kMessageSavedBottom = 20;  // the block saved and restored reaches one row further
constexpr int kMessageRight = 72;
constexpr int kMessageTextRow = 17;

// Start column of a window text of the given length: 31 + INT((41 - length) / 2), the fraction
// dropped toward zero, so texts longer than 41 start left of column 31.
int MessageTextColumn(size_t length);

// Notice: saved block, black-on-white frame, bright white text, up to 1 second or a key.
bool ShowNoticeWindow(std::string_view text);
// 1: as the notice. 0: alarm (red frame, yellow text) until a key. Any other n: alarm with bright
// red text for up to n seconds (a negative n does not wait). The key that ends a wait is consumed.
bool ShowTimedWindow(std::string_view text, double seconds);
// Persistent: the window stays on the screen, is not saved or restored and nothing is waited for;
// the caller saves and restores the block.
bool ShowPersistentWindow(std::string_view text);

// Asks a yes/no question; "T"/"t" answers yes, "N"/"n" no, Enter takes a non-blank default
// answer. True when the answer begins with an upper-case "T". The cursor is left switched on.
bool AskYesNo(std::string_view question, std::string_view default_answer);
// With an automatic answer that begins with "T": true at once, nothing drawn, no key read.
bool AskYesNo(std::string_view question, std::string_view default_answer,
              std::string_view automatic_answer);

// The system's names of the windows above, as the program calls them. OKNO_ with a text as second
// argument (callers pass "..."), or with more than two arguments whatever they are, is the
// persistent window.
inline bool OKNO_(std::string_view text) { return ShowNoticeWindow(text); }
inline bool OKNO_(std::string_view text, double seconds) { return ShowTimedWindow(text, seconds); }
inline bool OKNO_(std::string_view text, std::string_view /*persistent_marker*/) {
  return ShowPersistentWindow(text);
}
inline bool OKNO_Persistent(std::string_view text) { return ShowPersistentWindow(text); }
template <typename Second, typename Third, typename... More>
bool OKNO_(std::string_view text, const Second&, const Third&, const More&...) {
  return ShowPersistentWindow(text);
}
inline bool OKNO(std::string_view question, std::string_view default_answer) {
  return AskYesNo(question, default_answer);
}
inline bool OKNO(std::string_view question, std::string_view default_answer,
                 std::string_view automatic_answer) {
  return AskYesNo(question, default_answer, automatic_answer);
}

// The normal colour scheme, and the highlighted one.
bool UseNormalColors();
bool UseHighlightedColors();

// The text preceded by INT((80 - L) / 2) blanks; none when L is 79 or more.
std::string CentredText(std::string_view text);

// An 11-column month field for a two-character code ("01"-"13"), " '" and the year as given.
std::string MonthField(std::string_view month_code, std::string_view year);

// MONITOR: the normal scheme without an argument, the highlighted one with any argument.
inline bool MONITOR() { return UseNormalColors(); }
inline bool MONITOR_Highlighted() { return UseHighlightedColors(); }
template <typename Any>
bool MONITOR(const Any&) {
  return UseHighlightedColors();
}
inline std::string CENTRUJ(std::string_view text) { return CentredText(text); }
inline std::string MIESIAC(std::string_view month_code, std::string_view year) {
  return MonthField(month_code, year);
}

}  // namespace console
