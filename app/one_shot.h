// The modes without a screen, for scripts: --send (C0, then each command line, each reply printed
// on standard output) and --find-speed (SI at each offered speed, what came back at each). They
// load the port and speed as the screen does (libramat.dbf, vat.ini, the tunnel included), then
// apply --port and --speed for this run without storing them.
//
// No dialog waits for a key here. An unattended console stands in for the terminal: a notice
// in the message area that would stay on the screen for a while is written to standard error at
// once, and a window that would wait for a key (a port that cannot be opened, a proxy that cannot
// be reached, a setting the configuration lacks) ends the mode with its text on standard error and
// exit code
// 3. Table errors go to standard error through an error handler of this mode and are answered
// with Default.
#pragma once

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/transcript.h"
#include "console/presenter.h"

namespace app {

inline constexpr int kNoReplyExit = 1;
inline constexpr int kPortFailureExit = 3;

// The speeds the finder tries, in order.
inline constexpr int kSpeedsToTry[] = {9600, 4800, 2400, 1200};

// What came back for a command, as the finder tells it.
enum class ReplyKind { kNothing, kGarbage, kCleanLine };
ReplyKind ClassifyReply(const Capture& capture);

// One line of --send's output: the command, the reply escaped, its length and first code,
// separated by tabs.
std::string SendResultLine(const std::string& command, const std::string& reply);

// The console of the modes without a screen: shows nothing; see the header paragraph.
class UnattendedPresenter : public console::Presenter {
 public:
  // Thrown from a wait without a time limit: the text that was on the screen, row by row.
  struct KeyWaitRefused {
    std::vector<std::string> lines;
  };

  void Show(const console::Screen& /*screen*/) override {}
  int ReadKey(int timeout_ms) override;

  // The non-blank rows of a block of the screen as plain text (frames and other non-ASCII bytes
  // as blanks), trimmed.
  static std::vector<std::string> ScreenLines(int top, int left, int bottom, int right);

 private:
  std::vector<std::string> reported_;
};

// Each returns the exit code. The transcript may be null.
int RunSend(const CommandLine& line, Transcript* transcript);
int RunFindSpeed(const CommandLine& line, Transcript* transcript);

}  // namespace app
