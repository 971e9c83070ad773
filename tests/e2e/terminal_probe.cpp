// A small program for the e2e tests of the terminal layer: it shows every character code in every
// colour pair, fills the last row, and reports each key it gets, so a test can check the real
// terminal's picture, key decoding, time-outs, signals and what stays on screen after the end.
//
// Screen: rows 0-15 hold the 256 character codes, code r*16+c at row r, column c, in foreground c
// on background r. Row 24 is "LAST ROW " and "0123456789" repeated to column 79. Row 18 shows
// the codes of the last keys ("KEYS 5 24 ..."). Keys: "q" ends with exit code 0; "w" waits
// 0.01 s for a key and shows how long that took on row 19 ("WAIT <count> <ms> <key>"); "c" shows
// the underline cursor at row 20, column 5, "h" hides it.
#include <cstdio>
#include <string>

#include "console/console.h"
#include "console/terminal_presenter.h"
#include "platform/clock.h"
#include "platform/lifecycle.h"

int main() {
  std::string error;
  auto presenter = console::TerminalPresenter::Open(&error);
  if (!presenter) {
    std::fprintf(stderr, "terminal_probe: %s\n", error.c_str());
    return 1;
  }
  console::SetPresenter(std::move(presenter));
  // As the program orders it: the console is given back after the exit steps.
  platform::AddReleaseHook(20, [] { console::ReleaseConsole(); });
  console::Screen& screen = console::GetScreen();
  console::SetColor("");
  console::ClearScreen();
  for (int code = 0; code < 256; ++code) {
    const int row = code / 16;
    const int column = code % 16;
    screen.Put(
        row, column,
        {static_cast<uint8_t>(code), {static_cast<uint8_t>(column), static_cast<uint8_t>(row)}});
  }
  std::string last_row = "LAST ROW ";
  while (last_row.size() < 80) last_row += static_cast<char>('0' + last_row.size() % 10);
  console::WriteAt(24, 0, last_row);
  console::SetCursorState(0);
  // Shows that the exit steps run, and before the console is released, on every way out.
  platform::AddExitStep([] { console::WriteAt(22, 0, "EXIT STEP RAN"); });

  std::string keys = "KEYS";
  int wait_count = 0;
  for (;;) {
    const int key = console::WaitKey(0);
    if (key == 'q') break;
    if (key == 'w') {
      platform::Clock& clock = platform::GetClock();
      const int64_t start = clock.MonotonicMs();
      const int got = console::WaitKey(0.01);
      const int64_t waited = clock.MonotonicMs() - start;
      console::ClearArea(19, 0, 19, 79);
      console::WriteAt(19, 0,
                       "WAIT " + std::to_string(++wait_count) + " " + std::to_string(waited) + " " +
                           std::to_string(got));
      continue;
    }
    if (key == 'c') {
      console::SetCursorPos(20, 5);
      console::SetCursorState(1);
      continue;
    }
    if (key == 'h') {
      console::SetCursorState(0);
      continue;
    }
    keys += " " + std::to_string(key);
    if (keys.size() > 80) keys.erase(4, keys.find(' ', 5) - 4);
    console::ClearArea(18, 0, 18, 79);
    console::WriteAt(18, 0, keys);
  }
  platform::EndProgram(0);
}
