#include "console/frame_painter.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/terminal.h"

namespace {

using console::FramePainter;
using console::TerminalFrame;
using platform::TerminalCell;

// A terminal in memory: it keeps what each cell shows and counts what it was sent. A terminal
// without back colour erase blanks in colours of its own, which no frame uses.
class FakeTerminal : public platform::Terminal {
 public:
  static constexpr TerminalCell kOwnBlank = {U' ', 99, 99};

  FakeTerminal(int rows, int columns, bool clears_in_colours)
      : rows_(rows), columns_(columns), clears_in_colours_(clears_in_colours) {
    grid_.assign(static_cast<size_t>(rows * columns), TerminalCell{U'?', 1, 2});
  }

  bool Clear(uint8_t fg, uint8_t bg) override {
    ++clears_;
    grid_.assign(grid_.size(), clears_in_colours_ ? TerminalCell{U' ', fg, bg} : kOwnBlank);
    return clears_in_colours_;
  }
  void Write(int row, int column, std::span<const TerminalCell> cells) override {
    ++writes_;
    for (const TerminalCell& cell : cells) {
      if (row < rows_ && column < columns_)
        grid_[static_cast<size_t>(row * columns_ + column)] = cell;
      ++column;
      ++cells_written_;
    }
  }
  void SetCursor(int row, int column, bool visible) override {
    cursor_row_ = row;
    cursor_column_ = column;
    cursor_visible_ = visible;
  }
  void Flush() override { ++flushes_; }
  platform::TerminalInput Read(int) override { return {}; }
  int rows() const override { return rows_; }
  int columns() const override { return columns_; }
  bool backspace_sends_ctrl_h() const override { return false; }
  void Release(int) override {}

  void Resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    grid_.assign(static_cast<size_t>(rows * columns), TerminalCell{U'?', 1, 2});
  }
  // The cells the frame covers, row by row.
  std::vector<TerminalCell> Picture(int rows, int columns) const {
    std::vector<TerminalCell> cells;
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < columns; ++column) {
        cells.push_back(grid_[static_cast<size_t>(row * columns_ + column)]);
      }
    }
    return cells;
  }
  std::u32string RowText(int row) const {
    std::u32string text;
    for (int column = 0; column < columns_; ++column) {
      text += grid_[static_cast<size_t>(row * columns_ + column)].glyph;
    }
    return text;
  }

  int rows_, columns_;
  bool clears_in_colours_;
  std::vector<TerminalCell> grid_;
  int clears_ = 0, writes_ = 0, flushes_ = 0, cells_written_ = 0;
  int cursor_row_ = -1, cursor_column_ = -1;
  bool cursor_visible_ = true;
};

TerminalFrame BlankFrame() {
  TerminalFrame frame;
  frame.rows = 25;
  frame.columns = 80;
  frame.cells.assign(25 * 80, TerminalCell{U' ', 7, 0});
  return frame;
}

void PutText(TerminalFrame& frame, int row, int column, const std::u32string& text, uint8_t fg = 7,
             uint8_t bg = 0) {
  for (char32_t c : text) {
    frame.cells[static_cast<size_t>(row * frame.columns + column++)] = {c, fg, bg};
  }
}

// The main menu as the program paints it first: four prompts, the first one highlighted.
TerminalFrame MenuFrame() {
  TerminalFrame frame = BlankFrame();
  PutText(frame, 4, 2,
          U"1. Wybor COMu i init - ustalenie wartosci zmiennych nCom, predkosc          ", 0, 7);
  PutText(frame, 6, 2, U"2. READ              - COM_READ(nCom) w petli");
  PutText(frame, 8, 2, U"3. Tara              -");
  PutText(frame, 10, 2, U"4. Zero              -");
  return frame;
}

TEST(FramePainter, FirstFrameSendsOnlyWhatDiffersFromABlankScreen) {
  FakeTerminal terminal(25, 80, true);
  FramePainter painter(terminal);
  const TerminalFrame menu = MenuFrame();
  painter.Paint(menu);
  EXPECT_EQ(terminal.Picture(25, 80), menu.cells);
  EXPECT_EQ(terminal.clears_, 1);
  // The 76 highlighted cells, and the words of the other three prompts with the single blanks
  // between them (31, 8 and 8 cells): not the 2,000 of the whole screen.
  EXPECT_EQ(terminal.cells_written_, 76 + 31 + 8 + 8);
  EXPECT_EQ(terminal.flushes_, 1);

  // A terminal that blanks in its own colours gets every cell.
  FakeTerminal plain(25, 80, false);
  FramePainter plain_painter(plain);
  plain_painter.Paint(menu);
  EXPECT_EQ(plain.Picture(25, 80), menu.cells);
  EXPECT_EQ(plain.cells_written_, 2000);
}

TEST(FramePainter, AnUnchangedFrameSendsNothingButTheCursor) {
  FakeTerminal terminal(25, 80, true);
  FramePainter painter(terminal);
  TerminalFrame menu = MenuFrame();
  painter.Paint(menu);
  const int written = terminal.cells_written_;
  menu.cursor_visible = true;
  menu.cursor_row = 15;
  menu.cursor_column = 200;  // beyond the right edge: shown on the last column
  painter.Paint(menu);
  EXPECT_EQ(terminal.cells_written_, written);
  EXPECT_EQ(terminal.clears_, 1);
  EXPECT_EQ(terminal.cursor_row_, 15);
  EXPECT_EQ(terminal.cursor_column_, 79);
  EXPECT_TRUE(terminal.cursor_visible_);
}

TEST(FramePainter, ShortStretchesOfUnchangedCellsAreBridgedLongOnesJumped) {
  const struct {
    const char* what;
    int gap;
    int writes;
  } cases[] = {
      {"adjacent", 0, 1},
      {"one cell between", 1, 1},
      {"the longest bridge", FramePainter::kLongestBridge, 1},
      {"one more", FramePainter::kLongestBridge + 1, 2},
      {"far apart", 30, 2},
  };
  for (const auto& c : cases) {
    FakeTerminal terminal(25, 80, true);
    FramePainter painter(terminal);
    TerminalFrame frame = BlankFrame();
    painter.Paint(frame);
    const int writes = terminal.writes_;
    PutText(frame, 3, 10, U"A");
    PutText(frame, 3, 11 + c.gap, U"B");
    painter.Paint(frame);
    EXPECT_EQ(terminal.writes_ - writes, c.writes) << c.what;
    EXPECT_EQ(terminal.Picture(25, 80), frame.cells) << c.what;
  }
}

// Whatever the frames, sending only the changed cells must leave the picture a full redraw gives.
TEST(FramePainter, ChangedCellsAloneGiveTheSamePictureAsAFullRedraw) {
  for (bool clears_in_colours : {true, false}) {
    std::mt19937 random(clears_in_colours ? 7 : 8);
    FakeTerminal terminal(25, 80, clears_in_colours);
    FramePainter painter(terminal);
    TerminalFrame frame = BlankFrame();
    for (int round = 0; round < 300; ++round) {
      const int changes = static_cast<int>(random() % 40);
      for (int i = 0; i < changes; ++i) {
        TerminalCell& cell = frame.cells[random() % frame.cells.size()];
        cell.glyph = random() % 3 == 0 ? U' ' : static_cast<char32_t>(U'A' + random() % 26);
        cell.fg = static_cast<uint8_t>(random() % 3 == 0 ? 7 : random() % 16);
        cell.bg = static_cast<uint8_t>(random() % 3 == 0 ? 0 : random() % 16);
      }
      if (round % 50 == 49) painter.Repaint();  // as after a resize or a stop
      painter.Paint(frame);
      ASSERT_EQ(terminal.Picture(25, 80), frame.cells)
          << "round " << round
          << (clears_in_colours ? "" : " (terminal blanks in its own colours)");
    }
  }
}

TEST(FramePainter, SmallTerminalShowsANoticeAndTheFrameOnceItHasGrown) {
  FakeTerminal terminal(20, 60, true);
  FramePainter painter(terminal);
  const TerminalFrame menu = MenuFrame();
  painter.Paint(menu);
  EXPECT_EQ(terminal.RowText(0).substr(0, 47), U"Terminal za maly (60x20): powieksz go do 80x25.");
  EXPECT_EQ(terminal.RowText(1).substr(0, 48), U"Terminal too small (60x20): enlarge it to 80x25.");
  EXPECT_FALSE(terminal.cursor_visible_);
  EXPECT_EQ(painter.RowBelow(), 2);
  // Later frames do not send the notice again.
  const int written = terminal.cells_written_;
  painter.Paint(menu);
  EXPECT_EQ(terminal.cells_written_, written);

  terminal.Resize(25, 80);
  painter.Repaint();
  EXPECT_EQ(terminal.Picture(25, 80), menu.cells);
  EXPECT_EQ(painter.RowBelow(), 25);

  terminal.Resize(24, 100);
  painter.Repaint();
  EXPECT_EQ(terminal.RowText(0).substr(0, 48), U"Terminal za maly (100x24): powieksz go do 80x25.");

  // On a terminal too narrow for the notice, it is cut one column short of the edge.
  terminal.Resize(3, 10);
  painter.Repaint();
  EXPECT_EQ(terminal.RowText(0), U"Terminal  ");
}

}  // namespace
