#include "platform/call_frames.h"

namespace platform {
namespace {

std::vector<FrameInfo>& Frames() {
  static std::vector<FrameInfo> frames;
  return frames;
}

}  // namespace

void ResetCallFramesForTests() { Frames().clear(); }

OpFrame::OpFrame(const char* name, std::source_location call) {
  Frames().push_back({name, static_cast<int>(call.line())});
}

OpFrame::~OpFrame() { Frames().pop_back(); }

const std::vector<FrameInfo>& CallFrames() { return Frames(); }

}  // namespace platform
