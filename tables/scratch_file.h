// Files made whole under a scratch name and then renamed into place, so that a name never holds a
// half-made file, whatever stops the writer (a full disk, a kill, a power cut). The scratch file
// lies beside its final name (a rename stays within one file system) and is named after it with
// "~" and two digits. While it is in use its maker holds the exclusive sharing-mode lock on it;
// a scratch file nobody holds was left by a maker that died: it is removed and its name reused.
#pragma once

#include <string>

#include "platform/files.h"

namespace tables {

struct ScratchFile {
  platform::File file;  // open for reading and writing, empty, held exclusively
  std::string name;
  int os_code = 0;  // the system code when no scratch file could be had
};

ScratchFile CreateScratchBeside(const std::string& final_name);

// Flushes the scratch file and renames it over the final name; 0 or the system code. The scratch
// file stays open (and held) until the caller closes it; on failure the caller removes it.
int InstallScratch(ScratchFile& scratch, const std::string& final_name);

}  // namespace tables
