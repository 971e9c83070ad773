// The text terminal the program runs in: a grid of cells shown as Unicode glyphs with PC colours,
// a cursor, raw key bytes with a millisecond time-out, and the terminal's size. The console's
// terminal presenter turns the screen model into frames and key bytes into key codes; everything
// terminal-specific (modes, capabilities, signals, resizing) stays behind this interface.
//
// The terminal object owns the terminal from Open to Release: Release gives it back as it found
// it, except that the last frame stays on the screen (no alternate screen, no final clearing).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct TerminalCell {
  char32_t glyph = U' ';
  // PC colour numbers 0-15: 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 white,
  // 8-15 their bright forms.
  uint8_t fg = 7;
  uint8_t bg = 0;
  bool operator==(const TerminalCell&) const = default;
};

struct TerminalFrame {
  int rows = 0;
  int columns = 0;
  std::vector<TerminalCell> cells;  // rows * columns, row by row
  int cursor_row = 0;
  int cursor_column = 0;        // may stand beyond the right edge; shown on the last column then
  bool cursor_visible = false;  // shown as an underline
};

struct TerminalInput {
  enum class Kind {
    kBytes,    // bytes typed (never empty)
    kTimeout,  // nothing came in time
    kEnd,  // a signal asks the program to end (SIGTERM, SIGHUP, SIGINT), or the terminal is gone
  };
  Kind kind = Kind::kTimeout;
  std::string bytes;
  // For kEnd: the exit code to end with, 128 + the signal's number as shells report a signal (a
  // lost terminal counts as a hang-up).
  int exit_code = 0;
};

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Shows the frame: only what changed since the last frame is sent. A terminal smaller than the
  // frame shows a short notice to enlarge it instead, and the frame again once it has grown.
  virtual void Show(const TerminalFrame& frame) = 0;

  // Waits up to timeout_ms (< 0: without limit, 0: not at all) for key bytes, a request to end or
  // the loss of the terminal (then every later read ends at once too). A resize is handled inside
  // (the frame is shown again) and the wait goes on. The wait blocks in the operating system; it
  // never spins.
  virtual TerminalInput Read(int timeout_ms) = 0;

  virtual int rows() const = 0;
  virtual int columns() const = 0;
  // True when this terminal's Backspace key sends ^H rather than DEL.
  virtual bool backspace_sends_ctrl_h() const = 0;

  // Gives the terminal back (modes, cursor, colours) with the last frame left visible and the
  // cursor on a fresh line below it. Safe to call more than once.
  virtual void Release() = 0;
};

// Takes over the terminal on standard input and output. Returns nullptr and says why in error
// when they are not a terminal or the terminal type is unknown.
std::unique_ptr<Terminal> OpenTerminal(std::string* error);

}  // namespace platform
