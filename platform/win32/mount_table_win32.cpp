// Windows keeps no mount table: a folder on a share is reached through the system's own SMB
// client, which always carries byte-range locks to the server, so there is nothing to report.
#include "platform/mount_table.h"

namespace platform {

std::optional<std::string> SystemMountTable() { return std::nullopt; }

std::string ResolvedFolder(std::string_view folder) { return std::string(folder); }

}  // namespace platform
