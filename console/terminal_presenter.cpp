/*
 * Translates both ways between the console and a terminal: the screen model goes out as a full
 * frame of glyphs for the painter, and input bytes pass through the decoder until a key is ready.
 * One loop in the key wait serves both the caller's timeout and the decoder's shorter delays.
 */
#include "console/terminal_presenter.h"

#include <algorithm>
#include <utility>

#include "console/codepage.h"
#include "console/keys.h"
#include "platform/clock.h"
#include "platform/lifecycle.h"

namespace console {

// Members are initialised in declaration order, so terminal_ must stay declared ahead of painter_
// and decoder_, whose initialisers dereference it.
TerminalPresenter::TerminalPresenter(std::unique_ptr<platform::Terminal> terminal)
    : terminal_(std::move(terminal)),
      painter_(*terminal_),
      decoder_(KeyDecoder::Options{terminal_->backspace_sends_ctrl_h()}) {}

std::unique_ptr<TerminalPresenter> TerminalPresenter::Open(std::string* error) {
  std::unique_ptr<platform::Terminal> terminal = platform::OpenTerminal(error);
  if (!terminal) return nullptr;
  return std::make_unique<TerminalPresenter>(std::move(terminal));
}

void TerminalPresenter::Show(const Screen& screen) {
  frame_.rows = screen.rows();
  frame_.columns = screen.columns();
  frame_.cells.resize(static_cast<size_t>(screen.rows() * screen.columns()));
  size_t index = 0;
  for (int row = 0; row < screen.rows(); ++row) {
    for (int column = 0; column < screen.columns(); ++column) {
      const Cell cell = screen.At(row, column);
      frame_.cells[index++] = {GlyphForByte(cell.ch), cell.attr.fg, cell.attr.bg};
    }
  }
  frame_.cursor_row = screen.cursor_row;
  frame_.cursor_column = screen.cursor_column;
  frame_.cursor_visible = screen.cursor_state != 0;
  painter_.Paint(frame_);
}

int TerminalPresenter::ReadKey(int timeout_ms) {
  platform::Clock& clock = platform::GetClock();
  const int64_t start = clock.MonotonicMs();
  // Lets a timeout of 0 still poll the terminal once before the wait gives up.
  bool looked = false;
  for (;;) {
    if (decoder_.HasKey()) return decoder_.NextKey();
    const int64_t now = clock.MonotonicMs();
    int64_t wait = -1;
    if (timeout_ms >= 0) {
      wait = std::max<int64_t>(0, start + timeout_ms - now);
      if (wait == 0 && looked) return key::kNone;
    }
    if (decoder_.pending() != KeyDecoder::Pending::kNothing) {
      const int delay =
          decoder_.pending() == KeyDecoder::Pending::kEscape ? kEscapeDelayMs : kSequenceDelayMs;
      // An Esc that came 10 ms ago has 15 of its 25 ms left; the read is cut to that even when the
      // caller would wait longer or without limit.
      const int64_t due = pending_since_ms_ + delay - now;
      if (due <= 0) {
        // Going round again returns a key that the expiry produced before the caller's timeout is
        // checked.
        decoder_.Expire();
        continue;
      }
      if (wait < 0 || due < wait) wait = due;
    }
    const platform::TerminalInput input = terminal_->Read(static_cast<int>(wait));
    looked = true;
    switch (input.kind) {
      case platform::TerminalInput::Kind::kBytes:
        decoder_.Feed(input.bytes);
        // Every arrival restarts the delay, so a sequence split over several reads expires only
        // after a gap in the input.
        pending_since_ms_ = clock.MonotonicMs();
        break;
      case platform::TerminalInput::Kind::kTimeout:
        break;
      case platform::TerminalInput::Kind::kRedraw:
        painter_.Repaint();
        break;
      case platform::TerminalInput::Kind::kEnd:
        // The exit code a shell reports for a process ended by that signal.
        platform::EndProgram(128 + input.signal_number);
    }
  }
}

void TerminalPresenter::Release() { terminal_->Release(painter_.RowBelow()); }

}  // namespace console
