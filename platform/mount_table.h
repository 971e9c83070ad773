// The mount that holds a folder, as the system's mount table lists it: its file-system type and
// its options, so that the program can tell whether byte-range locks taken there reach other
// machines. Linux lists its mounts in /proc/self/mountinfo; Windows keeps no such table and
// answers nothing. The test build reads a test's table instead (platform/testing/hooks.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct MountEntry {
  std::string mount_point;  // absolute, escapes undone ("\040" is a blank)
  std::string type;         // "ext4", "cifs", "nfs4", "fuse.sshfs" ...
  std::string source;       // "//server/share", "server:/export" ...
  std::string device;       // "major:minor", the number the system gives the file system
  // The mount's own options and the file system's, in that order ("rw", "nobrl", "nolock").
  std::vector<std::string> options;

  bool HasOption(std::string_view option) const;
};

// The entries of a table in the mountinfo format, in its order; lines that do not parse are left
// out.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// The entry that holds the absolute folder. Where the folder's device is known and entries of
// that device are listed, it is one of them: a mount over a parent hides the mounts below it from
// paths, but not from the table, so a path alone can lead to a hidden entry. Among the candidates
// (all entries where no device is known or none matches), the longest mount point that is the
// folder or one of its parents, the later entry where one mounts over another; of the device's
// entries, the last one when none lies on the folder's path (a folder reached another way).
std::optional<MountEntry> FindMount(const std::vector<MountEntry>& mounts, std::string_view folder,
                                    const std::optional<std::string>& device = std::nullopt);

// The mount that holds the folder (a relative one counts from the working directory), or nothing
// where the system keeps no mount table or it cannot be read.
std::optional<MountEntry> MountOfFolder(std::string_view folder);

// For the back ends: the system's mount table in the mountinfo format, the folder as an
// absolute path with its symbolic links resolved (as given when it cannot be resolved), and the
// device that holds the folder as "major:minor" (nothing when it cannot be had).
std::optional<std::string> SystemMountTable();
std::string ResolvedFolder(std::string_view folder);
std::optional<std::string> FolderDevice(std::string_view folder);

}  // namespace platform
