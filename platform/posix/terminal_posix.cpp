// The terminal through the terminfo level of ncursesw: capabilities, tparm and tputs. The console
// decides which cells to write; this file only encodes them (cursor moves, colours, glyphs),
// because the curses screen layer switches to the alternate screen when it starts (so the last
// screen would vanish at exit) and blanks the bottom line when it ends with colours on; the tool's
// last screen must stay visible after it ends.
//
// Keys are read as raw bytes from standard input (the console decodes them). Signals reach the
// wait through a self-pipe: the handlers only write the signal number there.
#include <curses.h>
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
// term.h names every capability as a macro; these would clash with ordinary words below.
#undef columns
#undef lines
#undef cursor_visible

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/deadline.h"
#include "platform/terminal.h"
#include "platform/utf8.h"

namespace platform {
namespace {

constexpr int kHandledSignals[] = {SIGWINCH, SIGCONT, SIGTERM, SIGHUP, SIGINT};

volatile sig_atomic_t g_signal_pipe_write = -1;

void OnSignal(int signal_number) {
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  if (g_signal_pipe_write >= 0) {
    [[maybe_unused]] ssize_t ignored = write(g_signal_pipe_write, &byte, 1);
  }
  errno = saved_errno;
}

TerminalInput Ended(int signal_number) {
  TerminalInput input;
  input.kind = TerminalInput::Kind::kEnd;
  input.signal_number = signal_number;
  return input;
}

bool CodesetIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && (strcmp(codeset, "UTF-8") == 0 || strcmp(codeset, "utf8") == 0);
}

// The user's character set, or C.UTF-8 when that is not UTF-8 (CI and minimal machines run with
// no locale). Only LC_CTYPE: number formatting elsewhere must not follow the user's locale.
bool SelectUtf8Locale() {
  setlocale(LC_CTYPE, "");
  if (CodesetIsUtf8()) return true;
  setlocale(LC_CTYPE, "C.UTF-8");
  return CodesetIsUtf8();
}

std::string Capability(const char* name) {
  char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  return value;
}

// tputs hands its output to a plain function; it collects into the string being built.
std::string* g_tputs_target = nullptr;
int CollectChar(int c) {
  g_tputs_target->push_back(static_cast<char>(c));
  return c;
}

// The VT100 line-drawing character that stands for a box glyph on a terminal without UTF-8.
char LineDrawingFor(char32_t glyph) {
  static constexpr std::pair<std::u32string_view, char> kLines[] = {
      {U"┌╔", 'l'}, {U"┐╗", 'k'}, {U"└╚", 'm'}, {U"┘╝", 'j'}, {U"─═", 'q'}, {U"│║", 'x'},
      {U"┼╬", 'n'}, {U"├╠", 't'}, {U"┤╣", 'u'}, {U"┴╩", 'v'}, {U"┬╦", 'w'}, {U"░▒▓", 'a'},
  };
  for (const auto& [glyphs, line] : kLines) {
    if (glyphs.find(glyph) != std::u32string_view::npos) return line;
  }
  return 0;
}

// PC colour order (blue 1, red 4) to the ANSI order of setaf/setab (red 1, blue 4).
int AnsiColour(int pc_colour) {
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsi[pc_colour & 7] + (pc_colour & 8);
}

class PosixTerminal : public Terminal {
 public:
  PosixTerminal(const termios& saved, bool utf8) : saved_termios_(saved), utf8_(utf8) {}
  ~PosixTerminal() override { Release(rows_); }

  bool Start(std::string* error);

  bool Clear(uint8_t fg, uint8_t bg) override;
  void Write(int row, int column, std::span<const TerminalCell> cells) override;
  void SetCursor(int row, int column, bool visible) override;
  void Flush() override;
  TerminalInput Read(int timeout_ms) override;
  int rows() const override { return rows_; }
  int columns() const override { return columns_; }
  bool backspace_sends_ctrl_h() const override { return backspace_ctrl_h_; }
  void Release(int row) override;

 private:
  enum class ColourMode { kSixteen, kEight, kNone };

  void LoadCapabilities();
  bool EnterRawMode();
  void UpdateSize();
  void Put(const std::string& capability);
  void Put(const std::string& capability, int p1, int p2 = 0);
  void MoveTo(int row, int column);
  void SetColours(int fg, int bg);
  void PutGlyph(char32_t glyph);
  void ResetAttributes();
  void WriteOut(const std::string& out);
  // Reads what the signal handlers sent: true when the screen must be drawn afresh; the first
  // request to end, if any, goes to end_signal.
  bool HandleSignals(int* end_signal);

  termios saved_termios_;
  bool utf8_;
  bool released_ = false;
  int signal_pipe_[2] = {-1, -1};
  std::vector<std::pair<int, struct sigaction>> saved_actions_;

  // Capabilities.
  std::string cup_, sgr0_, setaf_, setab_, bold_, rev_, civis_, cnorm_, clear_, smam_, rmam_;
  std::string underline_cursor_, reset_cursor_shape_, smacs_, rmacs_, acsc_;
  ColourMode colour_mode_ = ColourMode::kNone;
  bool backspace_ctrl_h_ = false;
  bool last_cell_scrolls_ = false;
  bool clears_in_current_colours_ = false;  // back colour erase

  int rows_ = 25;
  int columns_ = 80;

  // Output gathered until Flush, and the terminal's state as that output leaves it.
  std::string out_;
  int cursor_row_ = -1;  // where the terminal's cursor stands; -1 unknown
  int cursor_column_ = -1;
  int fg_ = -1;  // colours in force; -1 unknown
  int bg_ = -1;
  bool bold_on_ = false;
  bool line_drawing_on_ = false;
  int cursor_visible_ = -1;  // -1 unknown
  bool cursor_shape_changed_ = false;
};

void PosixTerminal::LoadCapabilities() {
  cup_ = Capability("cup");
  sgr0_ = Capability("sgr0");
  setaf_ = Capability("setaf");
  setab_ = Capability("setab");
  bold_ = Capability("bold");
  rev_ = Capability("rev");
  civis_ = Capability("civis");
  cnorm_ = Capability("cnorm");
  clear_ = Capability("clear");
  smam_ = Capability("smam");
  rmam_ = Capability("rmam");
  underline_cursor_ = Capability("Ss");
  reset_cursor_shape_ = Capability("Se");
  smacs_ = Capability("smacs");
  rmacs_ = Capability("rmacs");
  acsc_ = Capability("acsc");
  const int colours = tigetnum("colors");
  if (!setaf_.empty() && !setab_.empty() && colours >= 16) {
    colour_mode_ = ColourMode::kSixteen;
  } else if (!setaf_.empty() && !setab_.empty() && colours >= 8) {
    colour_mode_ = ColourMode::kEight;
  }
  backspace_ctrl_h_ = Capability("kbs") == "\b";
  clears_in_current_colours_ = tigetflag("bce") == 1;
  // Writing the bottom-right cell scrolls a terminal that wraps at once and cannot stop wrapping.
  last_cell_scrolls_ = tigetflag("am") == 1 && tigetflag("xenl") != 1 && rmam_.empty();
  if (clear_.empty()) clear_ = "\x1b[H\x1b[2J";
}

bool PosixTerminal::EnterRawMode() {
  termios raw = saved_termios_;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSADRAIN keeps keys typed before the start: they are type-ahead like any other.
  return tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) == 0;
}

bool PosixTerminal::Start(std::string* error) {
  LoadCapabilities();
  if (cup_.empty()) {
    *error = "the terminal cannot position its cursor";
    return false;
  }
  if (pipe2(signal_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("cannot create a pipe: ") + strerror(errno);
    return false;
  }
  g_signal_pipe_write = signal_pipe_[1];
  for (int signal_number : kHandledSignals) {
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction previous = {};
    sigaction(signal_number, &action, &previous);
    saved_actions_.emplace_back(signal_number, previous);
  }
  if (!EnterRawMode()) {
    *error = std::string("cannot set the terminal's mode: ") + strerror(errno);
    Release(0);
    return false;
  }
  UpdateSize();
  Put(rmam_);  // a write into the bottom-right cell must not scroll
  Flush();
  return true;
}

void PosixTerminal::UpdateSize() {
  struct winsize size = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows_ = size.ws_row;
    columns_ = size.ws_col;
  } else {
    rows_ = std::max(1, tigetnum("lines"));
    columns_ = std::max(1, tigetnum("cols"));
  }
}

void PosixTerminal::Put(const std::string& capability) {
  if (capability.empty()) return;
  g_tputs_target = &out_;
  tputs(capability.c_str(), 1, CollectChar);
  g_tputs_target = nullptr;
}

void PosixTerminal::Put(const std::string& capability, int p1, int p2) {
  if (capability.empty()) return;
  const char* expanded = tiparm(capability.c_str(), p1, p2);
  if (expanded == nullptr) return;
  g_tputs_target = &out_;
  tputs(expanded, 1, CollectChar);
  g_tputs_target = nullptr;
}

void PosixTerminal::MoveTo(int row, int column) {
  if (row == cursor_row_ && column == cursor_column_) return;
  Put(cup_, row, column);
  cursor_row_ = row;
  cursor_column_ = column;
}

void PosixTerminal::ResetAttributes() {
  Put(sgr0_);
  fg_ = bg_ = -1;
  bold_on_ = false;
  line_drawing_on_ = false;  // sgr0 of several terminals also ends line drawing
}

void PosixTerminal::SetColours(int fg, int bg) {
  if (fg == fg_ && bg == bg_) return;
  switch (colour_mode_) {
    case ColourMode::kSixteen:
      Put(setaf_, AnsiColour(fg));
      Put(setab_, AnsiColour(bg));
      break;
    case ColourMode::kEight: {
      // Bright foregrounds become bold; bright backgrounds show as their dark form.
      const bool bold = (fg & 8) != 0;
      if (bold_on_ && !bold) ResetAttributes();
      if (bold && !bold_on_) Put(bold_);
      bold_on_ = bold;
      Put(setaf_, AnsiColour(fg & 7));
      Put(setab_, AnsiColour(bg & 7));
      break;
    }
    case ColourMode::kNone:
      // Without colours, a light background (a highlight) shows reversed.
      ResetAttributes();
      if ((bg & 7) != 0) Put(rev_);
      if ((fg & 8) != 0) Put(bold_);
      break;
  }
  fg_ = fg;
  bg_ = bg;
}

void PosixTerminal::PutGlyph(char32_t glyph) {
  if (utf8_) {
    AppendUtf8(out_, glyph);
    return;
  }
  // No UTF-8: the terminal's line drawing for boxes, "?" for what ASCII lacks.
  const char line = LineDrawingFor(glyph);
  std::string::size_type at = line != 0 ? acsc_.find(line) : std::string::npos;
  while (at != std::string::npos && at % 2 != 0) at = acsc_.find(line, at + 1);
  if (at != std::string::npos && at + 1 < acsc_.size() && !smacs_.empty()) {
    if (!line_drawing_on_) Put(smacs_);
    line_drawing_on_ = true;
    out_.push_back(acsc_[at + 1]);
    return;
  }
  if (line_drawing_on_) Put(rmacs_);
  line_drawing_on_ = false;
  out_.push_back(glyph >= 0x20 && glyph < 0x7F ? static_cast<char>(glyph) : '?');
}

bool PosixTerminal::Clear(uint8_t fg, uint8_t bg) {
  if (released_) return false;
  if (line_drawing_on_) Put(rmacs_);
  ResetAttributes();
  if (colour_mode_ != ColourMode::kNone) SetColours(fg, bg);
  Put(clear_);
  cursor_row_ = cursor_column_ = -1;
  if (colour_mode_ == ColourMode::kNone) return (bg & 7) == 0 && (fg & 8) == 0;
  return clears_in_current_colours_;
}

void PosixTerminal::Write(int row, int column, std::span<const TerminalCell> cells) {
  if (released_ || row < 0 || row >= rows_) return;
  for (const TerminalCell& cell : cells) {
    if (column >= columns_) break;
    if (column >= 0 && !(last_cell_scrolls_ && row == rows_ - 1 && column == columns_ - 1)) {
      MoveTo(row, column);
      SetColours(cell.fg, cell.bg);
      PutGlyph(cell.glyph);
      // After the last column the cursor's place depends on the terminal: forget it.
      cursor_column_ = column + 1 < columns_ ? column + 1 : -1;
    }
    ++column;
  }
}

void PosixTerminal::SetCursor(int row, int column, bool visible) {
  if (released_) return;
  if (line_drawing_on_) Put(rmacs_);
  line_drawing_on_ = false;
  if (visible) MoveTo(row, column);
  if ((visible ? 1 : 0) == cursor_visible_) return;
  if (visible) {
    Put(cnorm_);
    if (!underline_cursor_.empty()) {
      Put(underline_cursor_, 4);  // steady underline
      cursor_shape_changed_ = true;
    }
  } else {
    Put(civis_);
  }
  cursor_visible_ = visible ? 1 : 0;
}

void PosixTerminal::Flush() {
  if (line_drawing_on_) Put(rmacs_);
  line_drawing_on_ = false;
  WriteOut(out_);
  out_.clear();
}

bool PosixTerminal::HandleSignals(int* end_signal) {
  bool redraw = false;
  unsigned char signals[64];
  ssize_t count;
  while ((count = read(signal_pipe_[0], signals, sizeof signals)) > 0) {
    for (ssize_t i = 0; i < count; ++i) {
      const int signal_number = signals[i];
      if (signal_number == SIGWINCH) {
        redraw = true;
      } else if (signal_number == SIGCONT) {
        // The shell may have changed the modes while we were stopped.
        EnterRawMode();
        Put(rmam_);
        cursor_visible_ = -1;
        redraw = true;
      } else if (*end_signal == 0) {
        *end_signal = signal_number;
      }
    }
  }
  if (redraw) UpdateSize();
  return redraw;
}

TerminalInput PosixTerminal::Read(int timeout_ms) {
  TerminalInput input;
  if (released_) return Ended(SIGHUP);
  const Deadline deadline = Deadline::In(timeout_ms);
  for (;;) {
    const int wait = static_cast<int>(deadline.RemainingMs());
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_pipe_[0], POLLIN, 0}};
    const int ready = poll(fds, 2, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Ended(SIGHUP);
    }
    if (fds[1].revents & POLLIN) {
      int end_signal = 0;
      const bool redraw = HandleSignals(&end_signal);
      if (end_signal != 0) return Ended(end_signal);
      if (redraw) {
        input.kind = TerminalInput::Kind::kRedraw;
        return input;
      }
    }
    if (fds[0].revents & POLLIN) {
      char buffer[4096];
      const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
      if (count > 0) {
        input.kind = TerminalInput::Kind::kBytes;
        input.bytes.assign(buffer, static_cast<size_t>(count));
        return input;
      }
      if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return Ended(SIGHUP);  // end of input or EIO: the terminal is gone
    }
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return Ended(SIGHUP);
    if (ready == 0 && deadline.Passed()) {
      input.kind = TerminalInput::Kind::kTimeout;
      return input;
    }
  }
}

void PosixTerminal::WriteOut(const std::string& out) {
  size_t done = 0;
  int stalls = 0;
  while (done < out.size()) {
    const ssize_t count = write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (count > 0) {
      done += static_cast<size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN && stalls++ < 50) {
      struct pollfd fd = {STDOUT_FILENO, POLLOUT, 0};
      poll(&fd, 1, 100);
      continue;
    }
    return;  // the terminal is gone or stuck: nothing more can be shown
  }
}

void PosixTerminal::Release(int row) {
  if (released_) return;
  released_ = true;
  if (line_drawing_on_) Put(rmacs_);
  ResetAttributes();
  Put(smam_);
  if (cursor_shape_changed_) Put(reset_cursor_shape_);
  Put(cnorm_);
  if (row < rows_) {
    Put(cup_, std::max(0, row), 0);
  } else {
    Put(cup_, rows_ - 1, 0);
    out_ += "\n";
  }
  WriteOut(out_);
  out_.clear();
  tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_termios_);
  for (auto& [signal_number, action] : saved_actions_) sigaction(signal_number, &action, nullptr);
  saved_actions_.clear();
  g_signal_pipe_write = -1;
  for (int& fd : signal_pipe_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

}  // namespace

std::unique_ptr<Terminal> OpenTerminal(std::string* error) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    *error = "standard input and output must be a terminal";
    return nullptr;
  }
  const bool utf8 = SelectUtf8Locale();
  int status = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &status) != OK) {
    const char* term = getenv("TERM");
    *error = std::string("unknown terminal type \"") + (term ? term : "") + "\" (set TERM)";
    return nullptr;
  }
  termios saved;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) {
    *error = std::string("cannot read the terminal's mode: ") + strerror(errno);
    return nullptr;
  }
  auto terminal = std::make_unique<PosixTerminal>(saved, utf8);
  if (!terminal->Start(error)) return nullptr;
  return terminal;
}

}  // namespace platform
