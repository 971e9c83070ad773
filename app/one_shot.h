// The modes without a screen, for scripts: --send (C0, then each command line, one record per
// capture on standard output) and --find-speed (the speeds and line formats tried in turn). They
// load the port and speed as the screen does (libramat.dbf, vat.ini, the tunnel included), then
// apply --port and --speed for this run without storing them.
//
// No dialog waits for a key here. The modes install an operator of their own for the library's
// questions: a message that would stay for a second is written to standard error once; a notice
// that stands while something is tried again is not (another station in the way for a moment is
// no problem of the run; one that lasts ends in a message of its own); and a question that would
// wait for a key (a port that cannot be opened, a proxy that cannot be reached, a setting the
// configuration lacks) ends the mode with its text on standard error and exit code 3. The
// application's own windows (the parameter table's message, the port's) are drawn on the console,
// where an unattended presenter does the same with them. Table errors go to standard error
// through an error handler of this mode and are answered with Default. A parameter table that
// cannot be read, without --port and --speed to stand in for it, ends the mode with exit code 4.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/transcript.h"
#include "console/presenter.h"
#include "platform/operator.h"

namespace app {

inline constexpr int kNoReplyExit = 1;
inline constexpr int kPortFailureExit = 3;
inline constexpr int kTableFailureExit = 4;

// A wait for a key that nobody will press: what was on show, line by line (plain text, trimmed,
// blank lines left out). Thrown to end the mode.
struct KeyWaitRefused {
  std::vector<std::string> lines;
};

// The operator of the modes without a screen (see the header paragraph), installed by RunSend and
// RunFindSpeed for the rest of the process. A question that would wait for a key throws
// KeyWaitRefused with the lines shown since the last wait (an error's choice: its message); a
// pause under a standing notice ends at once, as a key would end it, and says nothing; any other
// pause takes its time; the report before a Quit goes to standard error whole.
std::unique_ptr<platform::Operator> NewUnattendedOperator();

// The console of the modes for the application's own drawing: shows nothing. A timed wait with a
// message window open says the window's text once and ends as if by a key; one without a window
// takes its time; a wait without a limit is refused with the screen's text.
class UnattendedPresenter : public console::Presenter {
 public:
  using KeyWaitRefused = app::KeyWaitRefused;

  void Show(const console::Screen& /*screen*/) override {}
  int ReadKey(int timeout_ms) override;

  // The non-blank rows of a block of the screen as plain text (frames and other non-ASCII bytes
  // as blanks), trimmed.
  static std::vector<std::string> ScreenLines(int top, int left, int bottom, int right);

 private:
  std::vector<std::string> said_;
};

// Shared by the modes' files: a line on standard output, flushed at once; an error line on standard
// error ("scaletest: " in front); a note in the transcript (which may be null) and a failure of
// the transcript reported once; the text of a refused window without its plea for a key.
void PrintOut(const std::string& line);
void PrintError(const std::string& text);
void Note(Transcript* transcript, const std::string& text);
void ReportTranscriptFailure(Transcript* transcript);
std::vector<std::string> WindowText(const std::vector<std::string>& lines);

// Each returns the exit code. The transcript may be null.
int RunSend(const CommandLine& line, Transcript* transcript);
int RunFindSpeed(const CommandLine& line, Transcript* transcript);

}  // namespace app
