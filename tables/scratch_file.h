// Files made whole under a scratch name and then renamed into place, so that a name never holds a
// half-made file, whatever stops the writer (a full disk, a kill, a power cut). The scratch file
// lies beside its final name (a rename stays within one file system) and is named after it with
// "~" and two digits.
//
// Several stations make scratch files in one folder at once, so a name is never shared: a maker
// makes its file without a name where the system can (Linux on a local disk), holds it with the
// exclusive sharing-mode lock and marks it by giving it one byte, and only then gives it a free
// name; elsewhere it creates the file only where no file of the name exists, then holds and marks
// it at once. A scratch file is
// taken for a dead maker's leftover, and removed, only when it is marked (so its maker held it),
// nobody holds it any more (so the maker is gone: a dead process holds no lock), and the name still
// stands for that very file. An unmarked file may be a maker's between its create and its lock:
// it is left alone and the next name tried. A link at a scratch name is never followed: the link
// itself is removed.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"

namespace tables {

// Every scratch name in the suite is a stem followed by two digits, a hundred names to a stem,
// tried in a cycle: the files made whole beside their name ("libramat.dbf~00", stem
// "libramat.dbf~") and the table builder's scratch tables ("strukt07", stem "strukt"). Other
// stations' programs look for exactly these names.
constexpr int kScratchNames = 100;

// The stem and the two digits of `number` as TwoDigits writes them (100 is "00", -5 is "-5").
std::string ScratchName(std::string_view stem, long long number);

// The number of the name that follows `name` (the stem and two digits) in the cycle: the number
// its two digits form, plus one, so that the name after stem + "99" is stem + "00".
long long NextScratchNumber(std::string_view stem, std::string_view name);

struct ScratchFile {
  platform::File file;  // open for reading and writing, held exclusively; overwrite from offset 0
  std::string name;
  platform::SystemError failure;  // why no scratch file could be had, or why its install failed
};

ScratchFile CreateScratchBeside(const std::string& final_name);

// Flushes the scratch file and renames it over the final name; 0 or the system code (the whole
// failure in scratch.failure). The scratch
// file stays open (and held) until the caller closes it; on failure the caller discards it.
int InstallScratch(ScratchFile& scratch, const std::string& final_name);

// Like InstallScratch, but only where no file of the final name exists: a file that another
// station put there meanwhile is kept. kFileExists then, and the scratch file is still the
// caller's to discard.
int InstallScratchIfMissing(ScratchFile& scratch, const std::string& final_name);

// Removes the file under the name unless someone holds it open (a table in use, a scratch file
// being made): it is held here first, and removed only while the name still leads to that very
// file, so a file that another station put under the name meanwhile, and holds, is never removed.
// A link at the name is removed itself; what it leads to stays untouched. With keep_empty a file
// of no bytes stays as well: its maker may be between its create and its hold. True when no file
// stands under the name any more.
bool RemoveUnlessHeld(const std::string& name, bool keep_empty);

// Removes the scratch file while still holding it (a released one could be taken for a leftover
// and its name reused before the removal), then closes it.
void DiscardScratch(ScratchFile& scratch);

}  // namespace tables
