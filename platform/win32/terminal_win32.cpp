// The terminal on the Windows console: cells gathered into a copy of the window and written with
// one WriteConsoleOutputW per flush (the console's attribute byte is the PC colour pair already),
// keys read as input records and turned into the bytes the console's key decoder knows, and
// resizes taken from the input queue.
//
// Ctrl+C arrives as a key (processed input is off, as a raw POSIX terminal delivers ^C).
// Ctrl+Break and closing the window arrive through the console event handler, which the key wait
// watches, so the program ends through its exit steps on its main thread.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "console_events_win32.h"
#include "console_keys_win32.h"
#include "platform/deadline.h"
#include "platform/terminal.h"

namespace platform {
namespace {

// Percent of the character cell that the cursor fills, from the bottom up.
constexpr DWORD kUnderlineCursorSize = 15;

TerminalInput Ended(int signal_number) {
  TerminalInput input;
  input.kind = TerminalInput::Kind::kEnd;
  input.signal_number = signal_number;
  return input;
}

// The console's attribute holds the foreground in bits 0 to 3 and the background in bits 4 to 7:
// fg 7 on bg 1 gives 0x17. The masks keep a colour above 15 from spilling into other bits.
WORD Attribute(uint8_t fg, uint8_t bg) { return static_cast<WORD>((fg & 15) | (bg & 15) << 4); }

// A console cell holds a single UTF-16 unit, so a character that needs a surrogate pair, or a lone
// surrogate, is shown as "?".
WCHAR Glyph(char32_t glyph) {
  return glyph < 0x10000 && !(glyph >= 0xD800 && glyph <= 0xDFFF) ? static_cast<WCHAR>(glyph)
                                                                  : L'?';
}

// Start must succeed before the terminal is used. Clear, Write and SetCursor change only the copy
// kept here; Flush brings it to the console.
class Win32Terminal : public Terminal {
 public:
  Win32Terminal(HANDLE in, HANDLE out) : in_(in), out_(out) {}
  // Does nothing if the program has released the terminal already; otherwise it restores the
  // console and leaves the cursor below the last row.
  ~Win32Terminal() override { Release(rows_); }

  bool Start(std::string* error);

  bool Clear(uint8_t fg, uint8_t bg) override;
  void Write(int row, int column, std::span<const TerminalCell> cells) override;
  void SetCursor(int row, int column, bool visible) override;
  void Flush() override;
  TerminalInput Read(int timeout_ms) override;
  int rows() const override { return rows_; }
  int columns() const override { return columns_; }
  bool backspace_sends_ctrl_h() const override { return false; }
  void Release(int row) override;

 private:
  void UpdateSize();
  void MarkDirty(int top, int left, int bottom, int right);

  HANDLE in_;
  HANDLE out_;
  DWORD saved_in_mode_ = 0;
  DWORD saved_out_mode_ = 0;
  CONSOLE_CURSOR_INFO saved_cursor_ = {};
  WORD saved_attributes_ = 7;
  // Once set it stays set: drawing calls do nothing and Read reports the end.
  bool released_ = false;
  COORD origin_ = {0, 0};  // the window's top-left cell when the program started
  int rows_ = 25;
  int columns_ = 80;

  // The window as the gathered output leaves it, and the part of it not yet written.
  std::vector<CHAR_INFO> cells_;
  // Edges are inclusive and relative to the window, not to the screen buffer; Right below Left
  // means nothing waits to be written.
  SMALL_RECT dirty_ = {0, 0, -1, -1};
  int cursor_row_ = 0;
  int cursor_column_ = 0;
  bool cursor_visible_ = false;
  int cursor_shown_ = -1;  // visibility the console has; -1 unknown
  std::string pending_keys_;
};

// GetConsoleMode fails on a redirected file or pipe, so the calls that save the modes also test
// for a console.
bool Win32Terminal::Start(std::string* error) {
  if (!GetConsoleMode(in_, &saved_in_mode_) || !GetConsoleMode(out_, &saved_out_mode_)) {
    *error = "standard input and output must be a console";
    return false;
  }
  GetConsoleCursorInfo(out_, &saved_cursor_);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(out_, &info)) {
    saved_attributes_ = info.wAttributes;
    origin_ = {info.srWindow.Left, info.srWindow.Top};
  }
  win32::ClaimConsoleEvents();
  // Window input makes resizes arrive as records. Extended flags without the quick-edit bit turn
  // quick edit off, so a mouse click can't start a selection that holds up the output. Line input
  // and echo are off because they are not named.
  SetConsoleMode(in_, ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
  SetConsoleMode(out_, saved_out_mode_ & ~static_cast<DWORD>(ENABLE_WRAP_AT_EOL_OUTPUT));
  UpdateSize();
  return true;
}

// Throws the gathered picture away as well as measuring the window, so the caller has to draw
// everything again; Read reports kRedraw for that reason. If the console can't be asked, the last
// known size and origin stay.
void Win32Terminal::UpdateSize() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(out_, &info)) {
    // The window's edges are inclusive: Top 0 and Bottom 24 are 25 rows. The minimum of 1 keeps
    // the range that SetCursor clamps to valid.
    rows_ = std::max(1, info.srWindow.Bottom - info.srWindow.Top + 1);
    columns_ = std::max(1, info.srWindow.Right - info.srWindow.Left + 1);
    // The buffer must hold the whole window below the origin.
    if (origin_.Y + rows_ > info.dwSize.Y) origin_.Y = static_cast<SHORT>(info.dwSize.Y - rows_);
    // For example, an origin at column 50 with 80 columns in a buffer 120 wide would reach 130, so
    // the origin moves back to 40.
    if (origin_.X + columns_ > info.dwSize.X)
      origin_.X = static_cast<SHORT>(info.dwSize.X - columns_);
    origin_.X = std::max<SHORT>(origin_.X, 0);
    origin_.Y = std::max<SHORT>(origin_.Y, 0);
  }
  CHAR_INFO blank = {};
  blank.Char.UnicodeChar = L' ';
  blank.Attributes = Attribute(7, 0);
  cells_.assign(static_cast<size_t>(rows_) * static_cast<size_t>(columns_), blank);
  dirty_ = {0, 0, -1, -1};
}

// Keeps one rectangle around all changes, not a list. Row 2, columns 5 to 9, joined with row 10,
// columns 0 to 3, becomes rows 2 to 10, columns 0 to 9; the cells between are written again from
// the copy.
void Win32Terminal::MarkDirty(int top, int left, int bottom, int right) {
  if (dirty_.Right < dirty_.Left) {
    // SMALL_RECT takes left before top, the reverse of this method's parameters.
    dirty_ = {static_cast<SHORT>(left), static_cast<SHORT>(top), static_cast<SHORT>(right),
              static_cast<SHORT>(bottom)};
    return;
  }
  dirty_.Left = std::min<SHORT>(dirty_.Left, static_cast<SHORT>(left));
  dirty_.Top = std::min<SHORT>(dirty_.Top, static_cast<SHORT>(top));
  dirty_.Right = std::max<SHORT>(dirty_.Right, static_cast<SHORT>(right));
  dirty_.Bottom = std::max<SHORT>(dirty_.Bottom, static_cast<SHORT>(bottom));
}

bool Win32Terminal::Clear(uint8_t fg, uint8_t bg) {
  if (released_) return false;
  CHAR_INFO blank = {};
  blank.Char.UnicodeChar = L' ';
  blank.Attributes = Attribute(fg, bg);
  std::fill(cells_.begin(), cells_.end(), blank);
  MarkDirty(0, 0, rows_ - 1, columns_ - 1);
  return true;
}

// Cells outside the window are dropped one by one, so text may start left of it: five cells from
// column -2 lose the first two and fill columns 0 to 2.
void Win32Terminal::Write(int row, int column, std::span<const TerminalCell> cells) {
  if (released_ || row < 0 || row >= rows_) return;
  int first = -1;
  int last = -1;
  for (const TerminalCell& cell : cells) {
    if (column >= columns_) break;
    if (column >= 0) {
      CHAR_INFO& out = cells_[static_cast<size_t>(row * columns_ + column)];
      out.Char.UnicodeChar = Glyph(cell.glyph);
      out.Attributes = Attribute(cell.fg, cell.bg);
      if (first < 0) first = column;
      last = column;
    }
    ++column;
  }
  // first is still -1 when no cell fell inside the window, and then nothing is marked.
  if (first >= 0) MarkDirty(row, first, row, last);
}

void Win32Terminal::SetCursor(int row, int column, bool visible) {
  if (released_) return;
  cursor_row_ = std::clamp(row, 0, rows_ - 1);
  cursor_column_ = std::clamp(column, 0, columns_ - 1);
  cursor_visible_ = visible;
}

void Win32Terminal::Flush() {
  if (released_) return;
  if (dirty_.Right >= dirty_.Left) {
    // The copy counts from the window's corner, the console from its buffer's: with the origin at
    // row 275, row 3 of the copy goes to row 278.
    SMALL_RECT area = {static_cast<SHORT>(origin_.X + dirty_.Left),
                       static_cast<SHORT>(origin_.Y + dirty_.Top),
                       static_cast<SHORT>(origin_.X + dirty_.Right),
                       static_cast<SHORT>(origin_.Y + dirty_.Bottom)};
    // The source is the whole copy with its full size, so the start within it is the dirty corner,
    // while area names the target.
    WriteConsoleOutputW(out_, cells_.data(),
                        {static_cast<SHORT>(columns_), static_cast<SHORT>(rows_)},
                        {dirty_.Left, dirty_.Top}, &area);
    dirty_ = {0, 0, -1, -1};
  }
  // A hidden cursor is left where it is, since its place can't be seen.
  if (cursor_visible_) {
    SetConsoleCursorPosition(out_, {static_cast<SHORT>(origin_.X + cursor_column_),
                                    static_cast<SHORT>(origin_.Y + cursor_row_)});
  }
  const int visible = cursor_visible_ ? 1 : 0;
  if (visible != cursor_shown_) {
    CONSOLE_CURSOR_INFO cursor = {kUnderlineCursorSize, cursor_visible_ ? TRUE : FALSE};
    SetConsoleCursorInfo(out_, &cursor);
    cursor_shown_ = visible;
  }
}

// Bytes held back by a resize go first, without waiting. Otherwise it waits for the stop event or
// console input until the deadline; records that give neither bytes nor a resize lead to another
// wait with the time that remains.
TerminalInput Win32Terminal::Read(int timeout_ms) {
  if (released_) return Ended(win32::kHangUpSignal);
  if (!pending_keys_.empty()) {
    TerminalInput input;
    input.kind = TerminalInput::Kind::kBytes;
    input.bytes = std::move(pending_keys_);
    pending_keys_.clear();
    return input;
  }
  const Deadline deadline = Deadline::In(timeout_ms);
  const HANDLE stop = win32::StopEvent();
  for (;;) {
    const DWORD wait = deadline.never() ? INFINITE : static_cast<DWORD>(deadline.RemainingMs());
    // When both handles are signalled the wait reports the lower index, so a stop request comes
    // before waiting keys.
    HANDLE handles[2] = {stop, in_};
    const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, wait);
    if (woke == WAIT_OBJECT_0) return Ended(win32::StopSignal());
    if (woke == WAIT_TIMEOUT) return TerminalInput{};
    if (woke != WAIT_OBJECT_0 + 1) return Ended(win32::kHangUpSignal);
    INPUT_RECORD records[64];
    DWORD count = 0;
    // The signalled handle means a record is there, so this call doesn't block. Records beyond the
    // 64 stay queued and wake the next wait.
    if (!ReadConsoleInputW(in_, records, 64, &count)) return Ended(win32::kHangUpSignal);
    TerminalInput input;
    bool resized = false;
    for (DWORD i = 0; i < count; ++i) {
      if (records[i].EventType == KEY_EVENT) {
        input.bytes += win32::BytesForKeyRecord(records[i].Event.KeyEvent);
      } else if (records[i].EventType == WINDOW_BUFFER_SIZE_EVENT) {
        resized = true;
      }
    }
    if (resized) {
      // The picture comes first; keys that came with the resize are delivered by the next read.
      UpdateSize();
      // Marks the cursor's visibility as unknown, so the next Flush sets it again even if it
      // hasn't changed.
      cursor_shown_ = -1;
      pending_keys_ = std::move(input.bytes);
      input.bytes.clear();
      input.kind = TerminalInput::Kind::kRedraw;
      return input;
    }
    if (!input.bytes.empty()) {
      input.kind = TerminalInput::Kind::kBytes;
      return input;
    }
    // A poll takes one batch at most, even if more records are queued.
    if (timeout_ms == 0) return TerminalInput{};
  }
}

void Win32Terminal::Release(int row) {
  if (released_) return;
  released_ = true;
  // The picture stays; the cursor goes to the start of the row below it.
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(out_, &info)) {
    const int below = origin_.Y + std::max(0, row);
    // With the origin at row 275, 25 rows and a buffer of 300, the row below the picture would be
    // 300, past the end. The cursor then goes to row 299 and the newline scrolls the buffer up by
    // one.
    if (below < info.dwSize.Y) {
      SetConsoleCursorPosition(out_, {0, static_cast<SHORT>(below)});
    } else {
      SetConsoleCursorPosition(out_, {0, static_cast<SHORT>(info.dwSize.Y - 1)});
      DWORD written = 0;
      WriteConsoleW(out_, L"\n", 1, &written, nullptr);
    }
  }
  SetConsoleTextAttribute(out_, saved_attributes_);
  SetConsoleCursorInfo(out_, &saved_cursor_);
  SetConsoleMode(in_, saved_in_mode_);
  SetConsoleMode(out_, saved_out_mode_);
}

}  // namespace

// The handles are the process's own standard ones, so the terminal uses them without closing them.
std::unique_ptr<Terminal> OpenTerminal(std::string* error) {
  auto terminal = std::make_unique<Win32Terminal>(GetStdHandle(STD_INPUT_HANDLE),
                                                  GetStdHandle(STD_OUTPUT_HANDLE));
  if (!terminal->Start(error)) return nullptr;
  return terminal;
}

}  // namespace platform
