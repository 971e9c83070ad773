// The chain of calling operations, kept explicitly so that the error report and the change log
// can name "who called whom, from which line" without debug symbols.
//
// An operation that must appear in the chain opens an OpFrame with its own name and the source
// location of its call (passed down as a defaulted std::source_location argument):
//
//   bool INIT_PAR(std::source_location call = std::source_location::current()) {
//     platform::OpFrame frame("INIT_PAR", call);
#pragma once

#include <source_location>
#include <string>
#include <vector>

namespace platform {

struct FrameInfo {
  std::string name;   // the operation's name, such as "INIT_PAR"
  int call_line = 0;  // the line of the call that entered it (0 when unknown)
};

class OpFrame {
 public:
  OpFrame(const char* name, std::source_location call);
  ~OpFrame();
  OpFrame(const OpFrame&) = delete;
  OpFrame& operator=(const OpFrame&) = delete;
};

// The open frames, innermost last.
const std::vector<FrameInfo>& CallFrames();

}  // namespace platform
