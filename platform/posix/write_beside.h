// The one way the POSIX back end replaces a file's contents: a new file is written beside it and
// renamed over it, so that the name holds the old file or the new one, never a part. Whole-file
// writes (files.h) and shared-file saves (shared_file.h) both use it, and every step passes the
// fault seam. Private to the POSIX back end.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace platform {

enum class BesideStep { kNone, kMake, kWrite, kPrepare, kMode, kSync, kClose, kRename };

struct BesideResult {
  int error = 0;  // the errno of the step that failed; 0 when the new contents stand
  BesideStep failed = BesideStep::kNone;
};

// Writes the contents to a new file beside path and renames it over path. `prepare` runs on the
// new file once its contents are written, before its mode is set (a saver's lock, the old file's
// owner); it returns 0 or an errno. Nothing is left beside path when a step fails.
BesideResult WriteBesideThenRename(const std::string& path, std::string_view contents, mode_t mode,
                                   const std::function<int(int fd)>& prepare = {});

// The mode a new file gets where no old one lends its own: 0666 less the process's umask.
mode_t NewFileMode();

}  // namespace platform
