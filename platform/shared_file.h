// Saving a whole text file that several users and stations share (the suite's vat.ini).
//
// The new contents go to a file beside the old one, which is then renamed over it, so a crash or
// a full disk leaves either the old or the new file whole. The new file gets the old one's owner,
// group and permissions first. Where a rename would break the sharing, the file is rewritten in
// place instead, from contents already complete in memory: when the system will not give the new
// file the old owner and group (another user's file would change hands), when the file has other
// hard links (the rename would cut them off), and when the user may write the file but not its
// folder. A symbolic link is followed to its target and survives.
#pragma once

#include <string_view>

namespace platform {

// 0, or the system code (system_error.h) of the step that failed.
int SaveSharedFile(std::string_view name, std::string_view contents);

}  // namespace platform
