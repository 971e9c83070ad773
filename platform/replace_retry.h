// A rename over a file that another program holds open without delete sharing is refused for as
// long as it keeps it open (Windows). How long such a rename is tried again before it is reported
// failed is decided here, once for every back end; the back end only makes the attempts.
#pragma once

#include <functional>

namespace platform {

constexpr int kReplaceRetryMs = 2000;
constexpr int kReplaceRetryStepMs = 50;

// Makes attempts until one succeeds (0), fails for another reason than the target being held
// (the attempt sets *held to say which), or the retry time is over; returns the last result.
int RetryWhileTargetHeld(const std::function<int(bool* held)>& attempt);

}  // namespace platform
