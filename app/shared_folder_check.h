// The start-up check of the folder that holds the parameter table: on a mount that keeps
// byte-range locks on this machine (cifs with "nobrl", nfs with "nolock" or local POSIX locks, a
// FUSE file system), other machines never see this station's locks, and a store here may silently
// overwrite theirs. The technician is told once, in an alarm window (on standard error where the
// program runs without a screen); the program goes on.
#pragma once

#include <string_view>

#include "platform/mount_table.h"

namespace app {

inline constexpr std::string_view kLocalLocksWarning = "Uwaga: blokady tylko na tym komputerze";

// True when locks taken on files of this mount do not reach the machine that holds the files.
bool KeepsLocksLocal(const platform::MountEntry& mount);

enum class WarningWindow {
  kWaitsForKey,  // the alarm window of the screen
  kNotice,       // a notice, which the modes without a screen say on standard error and go on
};

// Looks up the mount of the working directory and shows the warning when it keeps locks local.
// True when the warning was shown.
bool WarnIfLocksStayLocal(WarningWindow window = WarningWindow::kWaitsForKey);

}  // namespace app
