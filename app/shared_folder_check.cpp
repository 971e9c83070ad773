#include "app/shared_folder_check.h"

#include <optional>

#include "console/message_window.h"

namespace app {

bool KeepsLocksLocal(const platform::MountEntry& mount) {
  const std::string_view type = mount.type;
  if (type == "cifs" || type == "smb3") return mount.HasOption("nobrl");
  if (type == "nfs" || type == "nfs4") {
    // local_lock=flock keeps only flock() local, which the suite never uses for tables.
    return mount.HasOption("nolock") || mount.HasOption("local_lock=posix") ||
           mount.HasOption("local_lock=all");
  }
  // FUSE locks in the kernel of this machine unless the file system passes locks on, and the
  // network ones (sshfs and the like) do not. A fuseblk file system sits on a local disk that no
  // other machine reaches but through this one.
  return type == "fuse" || type.substr(0, 5) == "fuse.";
}

bool WarnIfLocksStayLocal(WarningWindow window) {
  const std::optional<platform::MountEntry> mount = platform::MountOfFolder(".");
  if (!mount || !KeepsLocksLocal(*mount)) return false;
  if (window == WarningWindow::kNotice) {
    console::OKNO_(kLocalLocksWarning);
  } else {
    console::OKNO_(kLocalLocksWarning, 0);
  }
  return true;
}

}  // namespace app
