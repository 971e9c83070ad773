// The scale's side of serial ports in tests: pseudo-terminals linked into the working directory
// under a port's device name ("com1" ...), closed when the object ends.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/pseudo_terminal.h"

namespace testing_support {

class ScaleLines {
 public:
  // A new pty linked as `name`; a failure fails the test.
  platform::PseudoTerminal& Add(const std::string& name);

  // What the program wrote to the pty until it stayed quiet for wait_ms.
  static std::string Received(platform::PseudoTerminal& pty, int wait_ms);

 private:
  std::vector<std::unique_ptr<platform::PseudoTerminal>> ptys_;
};

}  // namespace testing_support
