#include "tables/scratch_file.h"

#include <cstdio>

#include "platform/system_error.h"
#include "tables/lock_protocol.h"

namespace tables {
namespace {

constexpr int kScratchNames = 100;

bool HoldExclusively(platform::File& file) {
  return file.Lock(lock_protocol::kShareModeByte, 1, platform::LockKind::kExclusive, false);
}

}  // namespace

ScratchFile CreateScratchBeside(const std::string& final_name) {
  ScratchFile scratch;
  platform::OpenFlags read_write;
  read_write.write = true;
  platform::OpenFlags create_new = read_write;
  create_new.create = true;
  create_new.must_not_exist = true;
  for (int n = 0; n < kScratchNames; ++n) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "~%02d", n);
    const std::string name = final_name + suffix;
    platform::File file = platform::File::Open(name, create_new);
    if (!file.valid() && file.error() == platform::system_error::kFileExists) {
      // Nobody holds it: its maker died. The name is freed and made afresh, never written
      // through, since it need not be a file of ours at all (a link, for instance).
      platform::File left = platform::File::Open(name, read_write);
      if (!left.valid() || !HoldExclusively(left)) continue;
      platform::RemoveFile(name);
      left.Close();
      file = platform::File::Open(name, create_new);
      if (!file.valid()) continue;
    } else if (!file.valid()) {
      scratch.os_code = file.error();
      return scratch;
    }
    // Another station may have taken it for a left one before we could hold it.
    if (!HoldExclusively(file)) continue;
    scratch.file = std::move(file);
    scratch.name = name;
    return scratch;
  }
  scratch.os_code = platform::system_error::kSharingViolation;
  return scratch;
}

int InstallScratch(ScratchFile& scratch, const std::string& final_name) {
  if (!scratch.file.Sync()) return scratch.file.error();
  return platform::RenameReplacing(scratch.name, final_name);
}

}  // namespace tables
