// The presenter for a real terminal: it turns the screen model into frames of glyphs through the
// code page (painted by the frame painter) and the terminal's key bytes into key codes through the
// key decoder. The terminal itself (platform/terminal.h) is owned here and released once, at the
// end of the program, with the cursor on the row below the last picture.
//
// A signal that asks the program to end (or the loss of the terminal) is acted on in the key wait:
// the program then ends through its normal exit steps, with the exit code 128 + the signal's
// number.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "console/frame_painter.h"
#include "console/key_decoder.h"
#include "console/presenter.h"
#include "platform/terminal.h"

namespace console {

class TerminalPresenter : public Presenter {
 public:
  // A lone Esc is the Esc key when nothing follows it within this time; the rest of a longer
  // sequence gets longer, as it may come over a slow link.
  static constexpr int kEscapeDelayMs = 25;
  static constexpr int kSequenceDelayMs = 100;

  explicit TerminalPresenter(std::unique_ptr<platform::Terminal> terminal);

  // Opens the terminal on standard input and output; nullptr and why when there is none.
  static std::unique_ptr<TerminalPresenter> Open(std::string* error);

  void Show(const Screen& screen) override;
  int ReadKey(int timeout_ms) override;
  void Release() override;

 private:
  std::unique_ptr<platform::Terminal> terminal_;
  FramePainter painter_;
  KeyDecoder decoder_;
  int64_t pending_since_ms_ = 0;  // when the decoder's unfinished bytes came
  TerminalFrame frame_;
};

}  // namespace console
