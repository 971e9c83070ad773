// Windows delivers console events on a thread of their own and has no signal masks: nothing to
// block.
#include "platform/thread_signals.h"

namespace platform {

SignalsBlocked::SignalsBlocked() = default;
SignalsBlocked::~SignalsBlocked() = default;

}  // namespace platform
