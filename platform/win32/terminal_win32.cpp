// The terminal on the Windows console: cells written with WriteConsoleOutputW (the console's
// attribute byte is the PC colour pair already), keys read as input records and turned into the
// bytes the console's key decoder knows, and resizes taken from the input queue.
//
// Ctrl+C arrives as a key (processed input is off, as a raw POSIX terminal delivers ^C). Ctrl+Break
// and closing the window arrive through the control handler on a thread of their own: it only
// sets an event that the key wait watches, so the program ends through its exit steps on its
// main thread. After a close the system ends the process once the handler returns, so the
// handler waits for the exit instead.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/terminal.h"
#include "platform/win32/console_keys_win32.h"

namespace platform {
namespace {

constexpr int kHangUpExitCode = 128 + 1;  // a lost console counts as a hang-up
constexpr DWORD kUnderlineCursorSize = 15;
constexpr int kMinimumRows = 25;
constexpr int kMinimumColumns = 80;

HANDLE g_end_event = nullptr;
std::atomic<int> g_end_code{0};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  int code = kHangUpExitCode;
  if (event == CTRL_C_EVENT) code = 128 + SIGINT;
  if (event == CTRL_BREAK_EVENT) code = 128 + SIGBREAK;
  int expected = 0;
  g_end_code.compare_exchange_strong(expected, code);
  if (g_end_event != nullptr) SetEvent(g_end_event);
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(INFINITE);
  return TRUE;
}

WORD Attribute(const TerminalCell& cell) {
  return static_cast<WORD>((cell.fg & 15) | (cell.bg & 15) << 4);
}

WCHAR Glyph(char32_t glyph) {
  return glyph < 0x10000 && !(glyph >= 0xD800 && glyph <= 0xDFFF) ? static_cast<WCHAR>(glyph)
                                                                  : L'?';
}

class Win32Terminal : public Terminal {
 public:
  Win32Terminal(HANDLE in, HANDLE out) : in_(in), out_(out) {}
  ~Win32Terminal() override { Release(); }

  bool Start(std::string* error);
  void Show(const TerminalFrame& frame) override;
  TerminalInput Read(int timeout_ms) override;
  int rows() const override { return rows_; }
  int columns() const override { return columns_; }
  bool backspace_sends_ctrl_h() const override { return false; }
  void Release() override;

 private:
  void UpdateSize();
  void Draw();
  static TerminalInput Ended(int code) {
    TerminalInput input;
    input.kind = TerminalInput::Kind::kEnd;
    input.exit_code = code;
    return input;
  }

  HANDLE in_;
  HANDLE out_;
  DWORD saved_in_mode_ = 0;
  DWORD saved_out_mode_ = 0;
  CONSOLE_CURSOR_INFO saved_cursor_ = {};
  WORD saved_attributes_ = 7;
  bool released_ = false;
  COORD origin_ = {0, 0};  // the window's top-left cell when the program started
  int rows_ = kMinimumRows;
  int columns_ = kMinimumColumns;

  TerminalFrame frame_;
  bool have_frame_ = false;
  std::vector<TerminalCell> shown_;
  bool shown_valid_ = false;
  int cursor_visible_ = -1;
};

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
    // The buffer must hold the whole screen below the origin; the window may scroll over it.
    COORD size = info.dwSize;
    size.X = static_cast<SHORT>(std::max<int>(size.X, origin_.X + kMinimumColumns));
    size.Y = static_cast<SHORT>(std::max<int>(size.Y, origin_.Y + kMinimumRows));
    if (size.X != info.dwSize.X || size.Y != info.dwSize.Y) SetConsoleScreenBufferSize(out_, size);
  }
  g_end_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  SetConsoleMode(in_, ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
  SetConsoleMode(out_, saved_out_mode_ & ~static_cast<DWORD>(ENABLE_WRAP_AT_EOL_OUTPUT));
  UpdateSize();
  return true;
}

void Win32Terminal::UpdateSize() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(out_, &info)) return;
  rows_ = info.srWindow.Bottom - info.srWindow.Top + 1;
  columns_ = info.srWindow.Right - info.srWindow.Left + 1;
}

void Win32Terminal::Draw() {
  if (!have_frame_) return;
  const TerminalFrame& frame = frame_;
  if (!shown_valid_ || shown_.size() != frame.cells.size()) {
    shown_.assign(frame.cells.size(), TerminalCell{0xFFFF, 0, 0});
    shown_valid_ = true;
  }
  std::vector<CHAR_INFO> line(static_cast<size_t>(frame.columns));
  for (int row = 0; row < frame.rows; ++row) {
    const auto begin = frame.cells.begin() + row * frame.columns;
    const auto shown = shown_.begin() + row * frame.columns;
    if (std::equal(begin, begin + frame.columns, shown)) continue;
    for (int column = 0; column < frame.columns; ++column) {
      const TerminalCell& cell = begin[column];
      line[static_cast<size_t>(column)].Char.UnicodeChar = Glyph(cell.glyph);
      line[static_cast<size_t>(column)].Attributes = Attribute(cell);
    }
    SMALL_RECT area = {origin_.X, static_cast<SHORT>(origin_.Y + row),
                       static_cast<SHORT>(origin_.X + frame.columns - 1),
                       static_cast<SHORT>(origin_.Y + row)};
    WriteConsoleOutputW(out_, line.data(), {static_cast<SHORT>(frame.columns), 1}, {0, 0}, &area);
    std::copy(begin, begin + frame.columns, shown);
  }
  const int visible = frame.cursor_visible ? 1 : 0;
  if (visible) {
    const int row = std::clamp(frame.cursor_row, 0, frame.rows - 1);
    const int column = std::clamp(frame.cursor_column, 0, frame.columns - 1);
    SetConsoleCursorPosition(
        out_, {static_cast<SHORT>(origin_.X + column), static_cast<SHORT>(origin_.Y + row)});
  }
  if (visible != cursor_visible_) {
    CONSOLE_CURSOR_INFO cursor = {kUnderlineCursorSize, visible ? TRUE : FALSE};
    SetConsoleCursorInfo(out_, &cursor);
    cursor_visible_ = visible;
  }
}

void Win32Terminal::Show(const TerminalFrame& frame) {
  if (released_) return;
  frame_ = frame;
  have_frame_ = true;
  Draw();
}

TerminalInput Win32Terminal::Read(int timeout_ms) {
  if (released_) return Ended(kHangUpExitCode);
  const ULONGLONG deadline =
      timeout_ms < 0 ? 0 : GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
  for (;;) {
    DWORD wait = INFINITE;
    if (timeout_ms >= 0) {
      const ULONGLONG now = GetTickCount64();
      wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    }
    HANDLE handles[2] = {g_end_event, in_};
    const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, wait);
    if (woke == WAIT_OBJECT_0) return Ended(g_end_code.load());
    if (woke == WAIT_TIMEOUT) return TerminalInput{};
    if (woke != WAIT_OBJECT_0 + 1) return Ended(kHangUpExitCode);
    INPUT_RECORD records[64];
    DWORD count = 0;
    if (!ReadConsoleInputW(in_, records, 64, &count)) return Ended(kHangUpExitCode);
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
      UpdateSize();
      shown_valid_ = false;
      Draw();
    }
    if (!input.bytes.empty()) {
      input.kind = TerminalInput::Kind::kBytes;
      return input;
    }
    if (timeout_ms == 0) return TerminalInput{};
  }
}

void Win32Terminal::Release() {
  if (released_) return;
  released_ = true;
  // The cursor goes to the line below the last screen, which stays as it is.
  CONSOLE_SCREEN_BUFFER_INFO info;
  const int below = origin_.Y + (have_frame_ ? frame_.rows : 0);
  if (GetConsoleScreenBufferInfo(out_, &info)) {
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

std::unique_ptr<Terminal> OpenTerminal(std::string* error) {
  auto terminal = std::make_unique<Win32Terminal>(GetStdHandle(STD_INPUT_HANDLE),
                                                  GetStdHandle(STD_OUTPUT_HANDLE));
  if (!terminal->Start(error)) return nullptr;
  return terminal;
}

}  // namespace platform
