// What a terminal must be sent to show a frame: the diff against what it shows now, the notice on a
// terminal too small for the frame, and where the cursor goes when the terminal is given back. The
// terminal (platform/terminal.h) only writes the cells it is given; the choices live here, so that
// every back end shows the same picture.
//
// The painter remembers what it has sent. A first frame, and any frame after a resize or a stop,
// starts from a cleared screen and sends only the cells that differ from a blank one.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/terminal.h"

namespace console {

struct TerminalFrame {
  int rows = 0;
  int columns = 0;
  std::vector<platform::TerminalCell> cells;  // rows * columns, row by row
  int cursor_row = 0;
  int cursor_column = 0;        // may stand beyond the right edge; shown on the last column then
  bool cursor_visible = false;  // shown as an underline
};

class FramePainter {
 public:
  // Unchanged cells shorter than this between two changed ones on a row are sent again rather
  // than jumped over: a cursor move costs more than a few characters.
  static constexpr int kLongestBridge = 4;

  explicit FramePainter(platform::Terminal& terminal) : terminal_(terminal) {}

  // Sends what the terminal needs to show the frame, in one piece.
  void Paint(const TerminalFrame& frame);
  // The terminal's picture or size is no longer known (a resize, a continue after a stop): the
  // last frame is painted afresh on a cleared screen.
  void Repaint();
  // The row below the picture, where the cursor goes when the terminal is given back.
  int RowBelow() const;

 private:
  void PaintNotice();
  void PaintRow(const TerminalFrame& frame, int row);

  platform::Terminal& terminal_;
  TerminalFrame frame_;  // the last frame asked for
  bool have_frame_ = false;
  // What the terminal shows: valid only while shown_valid_; a cell of unknown colours never
  // equals a frame's cell.
  std::vector<platform::TerminalCell> shown_;
  bool shown_valid_ = false;
  int notice_rows_ = 0;  // rows of the notice on the screen now, 0 when none
};

}  // namespace console
