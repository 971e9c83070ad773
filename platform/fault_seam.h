// Where the back ends' file calls let a test's fault in (platform/testing/fault_injection.h arms
// it). Only the build of the platform library that the tests link defines SCALETEST_TEST_SEAMS;
// in the product's the seam is a pass-through inlined at every call, so none of it is compiled in.
#pragma once

#include <cstddef>

namespace platform::fault_injection {

enum class Call { kOpen, kRead, kWrite, kSync, kClose, kTruncate, kLock, kRename, kRemove };

// What the fault armed for a call makes of it: a failure with the back end's own error, a
// transfer of fewer bytes (length is what may move, all of it when nothing is armed), or the
// end of the process, which the back end makes at once.
struct Effect {
  bool crash = false;
  bool fail = false;
  int native_error = 0;
  size_t length = 0;
};

#ifdef SCALETEST_TEST_SEAMS
// At every call that passes the seam: makes what the armed fault makes of it. The process ends on
// the spot, or the system's last error is set to the fault's (the caller then fails the call as if
// the system had), or the length shrinks.
Effect Inject(Call call, size_t length = 0);

// Each back end's own half of Inject: the end of the process as a power cut would make it, and
// the system's last-error slot (errno, SetLastError).
[[noreturn]] void EndProcessAtOnce();
void SetNativeError(int native);
#else
// Always inlined, so that not even an unoptimised build keeps a copy.
[[gnu::always_inline]] inline Effect Inject(Call /*call*/, size_t length = 0) {
  return {false, false, 0, length};
}
#endif

}  // namespace platform::fault_injection
