// The terminal through the terminfo level of ncursesw: capabilities, tparm and tputs. Drawing is
// our own diff of frames, because the curses screen layer switches to the alternate screen when it
// starts (so the last screen would vanish at exit) and blanks the bottom line when it ends with
// colours on; the tool's last screen must stay visible after it ends.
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

#include "platform/terminal.h"

namespace platform {
namespace {

constexpr char32_t kUnknownGlyph = 0xFFFFFFFF;  // a cell whose terminal content is unknown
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
  input.exit_code = 128 + signal_number;
  return input;
}

int64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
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

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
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
  ~PosixTerminal() override { Release(); }

  bool Start(std::string* error);

  void Show(const TerminalFrame& frame) override;
  TerminalInput Read(int timeout_ms) override;
  int rows() const override { return rows_; }
  int columns() const override { return columns_; }
  bool backspace_sends_ctrl_h() const override { return backspace_ctrl_h_; }
  void Release() override;

 private:
  enum class ColourMode { kSixteen, kEight, kNone };

  void LoadCapabilities();
  bool EnterRawMode();
  void UpdateSize();
  void Draw();
  void DrawNotice(std::string& out);
  void Put(std::string& out, const std::string& capability);
  void Put(std::string& out, const std::string& capability, int p1, int p2 = 0);
  void MoveTo(std::string& out, int row, int column);
  void SetColours(std::string& out, int fg, int bg);
  void PutGlyph(std::string& out, char32_t glyph);
  void ResetAttributes(std::string& out);
  void WriteOut(const std::string& out);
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

  int rows_ = 25;
  int columns_ = 80;

  // What the terminal shows now.
  TerminalFrame frame_;  // the last frame asked for
  bool have_frame_ = false;
  std::vector<TerminalCell> shown_;
  bool shown_valid_ = false;
  bool notice_shown_ = false;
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
    Release();
    return false;
  }
  UpdateSize();
  std::string out;
  Put(out, rmam_);  // a write into the bottom-right cell must not scroll
  WriteOut(out);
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

void PosixTerminal::Put(std::string& out, const std::string& capability) {
  if (capability.empty()) return;
  g_tputs_target = &out;
  tputs(capability.c_str(), 1, CollectChar);
  g_tputs_target = nullptr;
}

void PosixTerminal::Put(std::string& out, const std::string& capability, int p1, int p2) {
  if (capability.empty()) return;
  const char* expanded = tiparm(capability.c_str(), p1, p2);
  if (expanded == nullptr) return;
  g_tputs_target = &out;
  tputs(expanded, 1, CollectChar);
  g_tputs_target = nullptr;
}

void PosixTerminal::MoveTo(std::string& out, int row, int column) {
  if (row == cursor_row_ && column == cursor_column_) return;
  Put(out, cup_, row, column);
  cursor_row_ = row;
  cursor_column_ = column;
}

void PosixTerminal::ResetAttributes(std::string& out) {
  Put(out, sgr0_);
  fg_ = bg_ = -1;
  bold_on_ = false;
  line_drawing_on_ = false;  // sgr0 of several terminals also ends line drawing
}

void PosixTerminal::SetColours(std::string& out, int fg, int bg) {
  if (fg == fg_ && bg == bg_) return;
  switch (colour_mode_) {
    case ColourMode::kSixteen:
      Put(out, setaf_, AnsiColour(fg));
      Put(out, setab_, AnsiColour(bg));
      break;
    case ColourMode::kEight: {
      // Bright foregrounds become bold; bright backgrounds show as their dark form.
      const bool bold = (fg & 8) != 0;
      if (bold_on_ && !bold) ResetAttributes(out);
      if (bold && !bold_on_) Put(out, bold_);
      bold_on_ = bold;
      Put(out, setaf_, AnsiColour(fg & 7));
      Put(out, setab_, AnsiColour(bg & 7));
      break;
    }
    case ColourMode::kNone:
      // Without colours, a light background (a highlight) shows reversed.
      ResetAttributes(out);
      if ((bg & 7) != 0) Put(out, rev_);
      if ((fg & 8) != 0) Put(out, bold_);
      break;
  }
  fg_ = fg;
  bg_ = bg;
}

void PosixTerminal::PutGlyph(std::string& out, char32_t glyph) {
  if (utf8_) {
    AppendUtf8(out, glyph);
    return;
  }
  // No UTF-8: the terminal's line drawing for boxes, "?" for what ASCII lacks.
  const char line = LineDrawingFor(glyph);
  std::string::size_type at = line != 0 ? acsc_.find(line) : std::string::npos;
  while (at != std::string::npos && at % 2 != 0) at = acsc_.find(line, at + 1);
  if (at != std::string::npos && at + 1 < acsc_.size() && !smacs_.empty()) {
    if (!line_drawing_on_) Put(out, smacs_);
    line_drawing_on_ = true;
    out.push_back(acsc_[at + 1]);
    return;
  }
  if (line_drawing_on_) Put(out, rmacs_);
  line_drawing_on_ = false;
  out.push_back(glyph >= 0x20 && glyph < 0x7F ? static_cast<char>(glyph) : '?');
}

void PosixTerminal::DrawNotice(std::string& out) {
  ResetAttributes(out);
  Put(out, clear_);
  cursor_row_ = cursor_column_ = -1;
  const std::string size = std::to_string(columns_) + "x" + std::to_string(rows_);
  const std::string lines[] = {
      "Terminal za maly (" + size + "): powieksz go do 80x25.",
      "Terminal too small (" + size + "): enlarge it to 80x25.",
  };
  for (int row = 0; row < 2 && row < rows_; ++row) {
    MoveTo(out, row, 0);
    out += lines[row].substr(0, static_cast<size_t>(columns_ > 1 ? columns_ - 1 : 1));
    cursor_row_ = cursor_column_ = -1;
  }
  Put(out, civis_);
  cursor_visible_ = 0;
}

void PosixTerminal::Draw() {
  if (!have_frame_) return;
  std::string out;
  const TerminalFrame& frame = frame_;
  if (rows_ < frame.rows || columns_ < frame.columns) {
    if (!notice_shown_) DrawNotice(out);
    notice_shown_ = true;
    shown_valid_ = false;
    WriteOut(out);
    return;
  }
  if (!shown_valid_ || shown_.size() != frame.cells.size()) {
    ResetAttributes(out);
    Put(out, clear_);
    cursor_row_ = cursor_column_ = -1;
    shown_.assign(frame.cells.size(), TerminalCell{kUnknownGlyph, 0, 0});
    shown_valid_ = true;
    notice_shown_ = false;
  }
  for (int row = 0; row < frame.rows; ++row) {
    for (int column = 0; column < frame.columns; ++column) {
      const size_t index = static_cast<size_t>(row * frame.columns + column);
      const TerminalCell& cell = frame.cells[index];
      if (cell == shown_[index]) continue;
      if (last_cell_scrolls_ && row == rows_ - 1 && column == columns_ - 1) continue;
      MoveTo(out, row, column);
      SetColours(out, cell.fg, cell.bg);
      PutGlyph(out, cell.glyph);
      shown_[index] = cell;
      // After the last column the cursor's place depends on the terminal: forget it.
      cursor_column_ = column + 1 < columns_ ? column + 1 : -1;
    }
  }
  if (line_drawing_on_) Put(out, rmacs_);
  line_drawing_on_ = false;
  const int visible = frame.cursor_visible ? 1 : 0;
  if (visible) {
    const int row = std::clamp(frame.cursor_row, 0, frame.rows - 1);
    const int column = std::clamp(frame.cursor_column, 0, frame.columns - 1);
    MoveTo(out, row, column);
  }
  if (visible != cursor_visible_) {
    if (visible) {
      Put(out, cnorm_);
      if (!underline_cursor_.empty()) {
        Put(out, underline_cursor_, 4);  // steady underline
        cursor_shape_changed_ = true;
      }
    } else {
      Put(out, civis_);
    }
    cursor_visible_ = visible;
  }
  WriteOut(out);
}

void PosixTerminal::Show(const TerminalFrame& frame) {
  if (released_) return;
  if (have_frame_ && (frame.rows != frame_.rows || frame.columns != frame_.columns)) {
    shown_valid_ = false;
  }
  frame_ = frame;
  have_frame_ = true;
  Draw();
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
        std::string out;
        Put(out, rmam_);
        WriteOut(out);
        cursor_visible_ = -1;
        redraw = true;
      } else if (*end_signal == 0) {
        *end_signal = signal_number;
      }
    }
  }
  if (redraw) {
    UpdateSize();
    shown_valid_ = false;
    notice_shown_ = false;
    Draw();
  }
  return *end_signal != 0;
}

TerminalInput PosixTerminal::Read(int timeout_ms) {
  TerminalInput input;
  if (released_) return Ended(SIGHUP);
  const int64_t deadline = timeout_ms < 0 ? -1 : MonotonicMs() + timeout_ms;
  for (;;) {
    int wait = -1;
    if (deadline >= 0) wait = static_cast<int>(std::max<int64_t>(0, deadline - MonotonicMs()));
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_pipe_[0], POLLIN, 0}};
    const int ready = poll(fds, 2, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Ended(SIGHUP);
    }
    if (fds[1].revents & POLLIN) {
      int end_signal = 0;
      if (HandleSignals(&end_signal)) return Ended(end_signal);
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
    if (ready == 0 && deadline >= 0 && MonotonicMs() >= deadline) {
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

void PosixTerminal::Release() {
  if (released_) return;
  released_ = true;
  std::string out;
  ResetAttributes(out);
  Put(out, smam_);
  if (cursor_shape_changed_) Put(out, reset_cursor_shape_);
  Put(out, cnorm_);
  // The cursor goes to a fresh line below the last screen, so that the shell's prompt covers
  // none of it; on a terminal exactly as tall as the screen that line is made by scrolling.
  const int below = notice_shown_ ? 2 : (have_frame_ ? frame_.rows : 0);
  if (below < rows_) {
    Put(out, cup_, below, 0);
  } else {
    Put(out, cup_, rows_ - 1, 0);
    out += "\n";
  }
  WriteOut(out);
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
