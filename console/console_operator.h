// The operator on the console: errors asked in a framed window in the middle of the screen (the
// message and the choices Quit, Retry and Default that the error allows, chosen with Left/Right/Tab
// and Enter or by their first letters; the screen under it, the colours and the cursor put back),
// notices and messages in the message window, lines on the console, key waits, and the program's
// end. The application installs one at start-up; it draws through whichever presenter is set.
#pragma once

#include <string>
#include <vector>

#include "console/console.h"
#include "platform/operator.h"

namespace console {

class ConsoleOperator : public platform::Operator {
 public:
  platform::ErrorChoice ChooseAfterError(const std::string& message, bool can_retry,
                                         bool can_default) override;
  void KeepMessageArea() override;
  void RestoreMessageArea() override;
  void ShowNotice(const std::string& text) override;
  void ShowMessage(const std::string& text) override;
  void ShowAt(int row, int column, const std::string& text) override;
  void Report(const std::vector<std::string>& lines) override;
  void SayLine(const std::vector<std::string>& values) override;
  void Pause(double seconds) override;
  int WaitKey() override;
  void Stop(int exit_code) override;

 private:
  std::vector<SavedArea> kept_;
};

// The message cut into lines of at most `width` characters, at blanks where possible.
std::vector<std::string> WrapMessage(const std::string& message, size_t width);

}  // namespace console
