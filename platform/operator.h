// The operator: the person (or script) the library asks when it needs a decision or has
// something to say. The layers below the application never draw, wait for a key or end the
// program themselves; they put one of these few questions to the operator in force, which the
// application installs at start-up (a console one that draws the windows, or one that answers
// for a run without a terminal). The operator is borrowed, not owned: whoever installs it keeps
// it alive while it is in force.
#pragma once

#include <string>
#include <vector>

namespace platform {

enum class ErrorChoice { kQuit, kRetry, kDefault };

class Operator {
 public:
  virtual ~Operator() = default;

  // Shows an error's message and asks how to go on. Quit is always offered; Retry and Default
  // only when allowed. Nothing else comes back.
  virtual ErrorChoice ChooseAfterError(const std::string& message, bool can_retry,
                                       bool can_default) = 0;

  // Keeps the message area as it is now / puts the last kept one back (in pairs, nested).
  virtual void KeepMessageArea() = 0;
  virtual void RestoreMessageArea() = 0;
  // A notice that stays in the message area until that is put back.
  virtual void ShowNotice(const std::string& text) = 0;
  // A message shown for about a second (a key may cut it short), then taken away.
  virtual void ShowMessage(const std::string& text) = 0;
  // A line of text at a place of the screen.
  virtual void ShowAt(int row, int column, const std::string& text) = 0;
  // The lines of a report before the end, each on a new line in the plain colours, then a blank
  // line.
  virtual void Report(const std::vector<std::string>& lines) = 0;
  // A new line on the console, the values joined with one blank.
  virtual void SayLine(const std::vector<std::string>& values) = 0;

  // A pause between attempts that a key may cut short.
  virtual void Pause(double seconds) = 0;
  // Waits until the operator presses a key; gives its code.
  virtual int WaitKey() = 0;

  // Ends the program with the exit code (exit steps and release hooks run first). Called through
  // StopProgram, which holds to the promise that it does not come back.
  virtual void Stop(int exit_code) = 0;
};

// The operator in force. Asking with none installed is a fault of the program: it ends with a
// message on standard error rather than deciding anything in the operator's place.
Operator& GetOperator();

// Asks the operator in force to end the program with the exit code.
[[noreturn]] void StopProgram(int exit_code);

// Installs an operator and gives back the one in force before (nullptr: none).
Operator* SetOperator(Operator* op);

}  // namespace platform
