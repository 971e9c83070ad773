// Windows keeps no mount table: a folder on a share is reached through the system's own SMB
// client, which sends byte-range locks to the server (the share's oplock settings that keep it
// so are in docs/file-protocol.md), so there is nothing to report.
#include "platform/mount_table.h"

namespace platform {

std::optional<std::string> SystemMountTable() { return std::nullopt; }

std::string ResolvedFolder(std::string_view folder) { return std::string(folder); }

std::optional<std::string> FolderDevice(std::string_view /*folder*/) { return std::nullopt; }

}  // namespace platform
