/*
 * Keeps a stack on which a frame's constructor pushes its name and call line and its destructor
 * pops the last entry, so frames must close in reverse order.
 */
#include "platform/call_frames.h"

#include "platform/process_state.h"

namespace platform {
namespace {

const StatePiece<std::vector<FrameInfo>> kFrames(StateLayer::kPlatform);

std::vector<FrameInfo>& Frames() { return kFrames.Get(); }

}  // namespace

OpFrame::OpFrame(const char* name, std::source_location call) {
  Frames().push_back({name, static_cast<int>(call.line())});
}

OpFrame::~OpFrame() { Frames().pop_back(); }

const std::vector<FrameInfo>& CallFrames() { return Frames(); }

}  // namespace platform
