#include "tables/scratch_file.h"

#include <algorithm>

#include "platform/system_error.h"
#include "tables/lock_protocol.h"
#include "tables/lock_set.h"
#include "tables/structure_descriptor.h"
#include "tables/text_helpers.h"

namespace tables {
namespace {

// The mark of a held scratch file: its length is set to one byte once its maker holds it (the
// contents are written over it from offset 0).
constexpr int64_t kHeldMarkLength = 1;

bool HoldExclusively(platform::File& file) {
  return TakeLock(file, lock_protocol::kShareModeByte, 1, platform::LockKind::kExclusive,
                  platform::kNoWait);
}

// Frees a name whose maker is certainly gone (see the header); true when the name is free now.
bool RemoveIfLeftOver(const std::string& name) { return RemoveUnlessHeld(name, true); }

// Holds and marks a new scratch file; the failure is in the file's last error. Nobody else takes
// hold of an unmarked file, so only the system can refuse.
bool HoldAndMark(platform::File& file) {
  return HoldExclusively(file) && file.Truncate(kHeldMarkLength);
}

// Where the system can, the scratch file is made without a name, held and marked first, and only
// then given its name: it never stands under the name unheld, so no creator is ever in the
// moment between its create and its hold. False when the system cannot (then the caller makes
// the file under its name); true with an invalid file and the failure when the file, once made,
// could not be held or marked (the other way would meet the same system), or when every name was
// taken.
bool CreateHeldThenNamed(const std::string& final_name, ScratchFile& scratch) {
  platform::File file = platform::File::CreateHidden(final_name);
  if (!file.valid()) return false;
  if (!HoldAndMark(file)) {
    scratch.failure = file.last_error();
    return true;
  }
  for (int n = 0; n < kScratchNames; ++n) {
    const std::string name = ScratchName(final_name + "~", n);
    int published = file.Publish(name);
    if (published == platform::system_error::kFileExists && RemoveIfLeftOver(name)) {
      published = file.Publish(name);
    }
    if (published == 0) {
      scratch.file = std::move(file);
      scratch.name = name;
      return true;
    }
    if (published != platform::system_error::kFileExists) return false;
  }
  scratch.failure = {platform::system_error::kSharingViolation, 0, "create", final_name};
  return true;
}

}  // namespace

std::string ScratchName(std::string_view stem, long long number) {
  return std::string(stem) + TwoDigits(number);
}

long long NextScratchNumber(std::string_view stem, std::string_view name) {
  std::string_view digits = name.substr(std::min(stem.size(), name.size()), 2);
  // A negative station number's name holds its sign ("-5").
  if (!digits.empty() && digits[0] == '-') return 1 - DescriptorNumber(digits.substr(1));
  return DescriptorNumber(digits) + 1;
}

ScratchFile CreateScratchBeside(const std::string& final_name) {
  ScratchFile scratch;
  if (CreateHeldThenNamed(final_name, scratch)) return scratch;
  platform::OpenFlags create_new;
  create_new.write = true;
  create_new.create = true;
  create_new.must_not_exist = true;  // never follows a link either
  for (int n = 0; n < kScratchNames; ++n) {
    const std::string name = ScratchName(final_name + "~", n);
    platform::File file = platform::File::Open(name, create_new);
    if (!file.valid() && file.error() == platform::system_error::kFileExists) {
      if (!RemoveIfLeftOver(name)) continue;
      file = platform::File::Open(name, create_new);
      if (!file.valid()) continue;
    } else if (!file.valid()) {
      scratch.failure = file.last_error();
      return scratch;
    }
    if (!HoldAndMark(file)) {
      scratch.failure = file.last_error();
      // Unmarked, the file would never be taken for a leftover: it goes now, or the failure
      // names it, as it stays for someone to remove.
      if (file.IsAt(name)) {
        if (const int removed = platform::RemoveFile(name); removed != 0) {
          scratch.failure = {removed, 0, "remove", name};
        }
      }
      return scratch;
    }
    scratch.file = std::move(file);
    scratch.name = name;
    return scratch;
  }
  scratch.failure = {platform::system_error::kSharingViolation, 0, "create", final_name};
  return scratch;
}

bool RemoveUnlessHeld(const std::string& name, bool keep_empty) {
  platform::OpenFlags read_write;
  read_write.write = true;
  read_write.no_follow = true;
  platform::File file = platform::File::Open(name, read_write);
  if (!file.valid()) {
    // A link is never a maker's scratch file (those are made where nothing stands): the link
    // itself goes, whatever it leads to stays untouched.
    if (platform::IsLink(name)) return platform::RemoveFile(name) == 0;
    return file.error() == platform::system_error::kFileNotFound;
  }
  if (keep_empty && file.Size() <= 0) return false;
  if (!HoldExclusively(file) || !file.IsAt(name)) return false;
  // Held here, nobody else can remove or rename it: the name still stands for it when removed.
  return platform::RemoveFile(name) == 0;
}

int InstallScratch(ScratchFile& scratch, const std::string& final_name) {
  if (!scratch.file.Sync()) {
    scratch.failure = scratch.file.last_error();
    return scratch.failure.code;
  }
  return platform::RenameReplacing(scratch.name, final_name, &scratch.failure);
}

int InstallScratchIfMissing(ScratchFile& scratch, const std::string& final_name) {
  if (!scratch.file.Sync()) {
    scratch.failure = scratch.file.last_error();
    return scratch.failure.code;
  }
  // A rename that never replaces: of two stations that both found the name free, one wins.
  return platform::RenameFile(scratch.name, final_name, &scratch.failure);
}

void DiscardScratch(ScratchFile& scratch) {
  // Marked, a file whose removal fails is taken for a leftover by the next maker once closed.
  if (!scratch.name.empty() && scratch.file.valid() && scratch.file.IsAt(scratch.name)) {
    platform::RemoveFile(scratch.name);
  }
  scratch.file.Close();
}

}  // namespace tables
