// The text terminal the program runs in: cells written as Unicode glyphs with PC colours, a
// cursor, raw key bytes with a millisecond time-out, and the terminal's size. Only the mechanics
// live behind this interface (modes, capabilities, signals, resizing); what to write, when, and
// what to show on a terminal that is too small, is the console's choice.
//
// The terminal object owns the terminal from Open to Release: Release gives it back as it found
// it, except that what was written stays on the screen (no alternate screen, no final clearing).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

struct TerminalCell {
  char32_t glyph = U' ';
  // PC colour numbers 0-15: 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 white,
  // 8-15 their bright forms.
  uint8_t fg = 7;
  uint8_t bg = 0;
  bool operator==(const TerminalCell&) const = default;
};

struct TerminalInput {
  enum class Kind {
    kBytes,    // bytes typed (never empty)
    kTimeout,  // nothing came in time
    kRedraw,   // resized, or continued after a stop: what the screen shows is no longer known
    kEnd,  // a signal asks the program to end (SIGTERM, SIGHUP, SIGINT), or the terminal is gone
  };
  Kind kind = Kind::kTimeout;
  std::string bytes;
  // For kEnd: the signal's number; a lost terminal reports a hang-up.
  int signal_number = 0;
};

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Clear, Write and SetCursor gather output; Flush sends it in one piece, so that the terminal
  // never shows half a picture.

  // Blanks the whole screen. True when every cell then shows as a blank in the given colours;
  // false when the terminal blanks in colours of its own, which are then unknown.
  virtual bool Clear(uint8_t fg, uint8_t bg) = 0;
  // Writes a run of cells on one row from the column on; cells beyond the right edge are dropped.
  virtual void Write(int row, int column, std::span<const TerminalCell> cells) = 0;
  // Places the cursor (a cell on the screen) and shows it as an underline, or hides it.
  virtual void SetCursor(int row, int column, bool visible) = 0;
  virtual void Flush() = 0;

  // Waits up to timeout_ms (< 0: without limit, 0: not at all) for key bytes, a redraw, a request
  // to end or the loss of the terminal (then every later read ends at once too). The wait blocks
  // in the operating system; it never spins.
  virtual TerminalInput Read(int timeout_ms) = 0;

  virtual int rows() const = 0;
  virtual int columns() const = 0;
  // True when this terminal's Backspace key sends ^H rather than DEL.
  virtual bool backspace_sends_ctrl_h() const = 0;

  // Gives the terminal back (modes, cursor, colours) with what was written left visible and the
  // cursor at the start of the row (a row below the screen is made by scrolling). Safe to call
  // more than once.
  virtual void Release(int row) = 0;
};

// Takes over the terminal on standard input and output. Returns nullptr and says why in error
// when they are not a terminal or the terminal type is unknown.
std::unique_ptr<Terminal> OpenTerminal(std::string* error);

}  // namespace platform
