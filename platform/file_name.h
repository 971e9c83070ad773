// The file-name rule, and the one door through which every file name reaches the file system.
//
// Once switched on (the program does it first thing), every name is trimmed of blanks and
// lower-cased before use. Names of the suite use "\" as the directory separator; on POSIX it is
// turned into "/" so that "dane\dowod" names the file dowod in the directory dane, as it would on
// the suite's home platform. Callers never apply either step themselves.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Switches the rule on for the rest of the process; there is no way to switch it off.
void EnableFileNameRule();
bool FileNameRuleEnabled();

// Trims blanks and lower-cases the name when the rule is on; otherwise returns it unchanged.
std::string ApplyFileNameRule(std::string_view name);

// The path handed to the operating system: the rule (when on), then "\" as directory separator.
std::string HostPath(std::string_view name);

}  // namespace platform
