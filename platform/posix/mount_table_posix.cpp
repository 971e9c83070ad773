// Linux lists the mounts this process sees in /proc/self/mountinfo. It is the system's table,
// not a file of the suite, so it is read here directly, past the file-name rule and the fault
// seam of files.h.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

#include "platform/mount_table.h"

namespace platform {

std::optional<std::string> SystemMountTable() {
  std::ifstream table("/proc/self/mountinfo");
  if (!table) return std::nullopt;
  std::ostringstream text;
  text << table.rdbuf();
  if (table.bad()) return std::nullopt;
  return text.str();
}

std::string ResolvedFolder(std::string_view folder) {
  const std::string name(folder.empty() ? "." : folder);
  char resolved[PATH_MAX];
  if (realpath(name.c_str(), resolved) == nullptr) return name;
  return resolved;
}

std::optional<std::string> FolderDevice(std::string_view folder) {
  const std::string name(folder.empty() ? "." : folder);
  struct stat status;
  if (stat(name.c_str(), &status) != 0) return std::nullopt;
  return std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev));
}

}  // namespace platform
