// Saving a whole text file that several users and stations share (the suite's vat.ini).
//
// The new contents go to a file beside the old one, which is then renamed over it, so a crash or
// a full disk leaves either the old or the new file whole. The new file gets the old one's owner,
// group and permissions first. Where a rename would break the sharing, the file is rewritten in
// place instead, from contents already complete in memory: when the system will not give the new
// file the old owner and group (another user's file would change hands), when the file has other
// hard links (the rename would cut them off), and when the user may write the file but not its
// folder. A rewrite in place that is cut short leaves the new text followed by blanks, never by
// the old text's tail. A symbolic link is followed to its target and survives.
//
// Savers take turns: a save holds a lock on the file (docs/file-protocol.md) from before it reads
// the file until its new contents stand under the name, so a read-modify-write is never lost to
// another station's at the same moment. Under its turn a save removes the files that dead savers
// left beside the file; a saver's own file stays locked while it lives, so only those are taken.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_error.h"

namespace platform {

// Byte of the file that savers lock, beyond any text a settings file holds.
constexpr int64_t kSaveLockByte = 2'000'000'000;
// How long a save waits for another saver's turn to end (a save takes milliseconds).
constexpr int64_t kSaveTurnWaitMs = 10000;

// Given what the file holds when the save's turn has come (nullopt when it cannot be read or is
// larger than max_bytes), returns the contents to save.
using SharedFileUpdate = std::function<std::string(const std::optional<std::string>& current)>;

// Waits at most wait_ms for the turn (a stop request ends the wait), then reads the file, saves
// what `update` makes of it and ends the turn. 0, or the system code (system_error.h) of the step
// that failed: kLockViolation when the turn did not come in time, kOperationAborted after a stop
// request. A file the saver may not lock (it may not write the file itself) is saved without a
// turn, as well as it can be. With `failure`, a failure is also given whole there (the system's
// own number, "save", the name).
int UpdateSharedFile(std::string_view name, int64_t max_bytes, int64_t wait_ms,
                     const SharedFileUpdate& update, SystemError* failure = nullptr);

// Saves the contents whatever the file holds, in turn like an update.
int SaveSharedFile(std::string_view name, std::string_view contents);

}  // namespace platform
