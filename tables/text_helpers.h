// Small text-file and string helpers of the support library: reading one CR LF line from an open
// file, appending the lines of one text file to another, zero-padded number texts, removing
// spaces, and a file-existence test that is tolerant of blanks and letter case.
//
// Every file name goes through platform/files.h, so the file-name rule applies. Lines in the
// suite's text files end with CR LF; a lone CR or LF is an ordinary character of a line here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace tables {

// The longest line ReadCrLfLine can deliver, line end included.
constexpr int kLongestLine = 712;

// Reads the line that starts at the file's position and moves the position just past its CR LF.
// When no CR LF lies within the next kLongestLine bytes (a line of more than 710 characters, a last
// line without line end, the end of the file, a failed read), returns "" and moves the position to
// 0, the start of the file.
std::string ReadCrLfLine(platform::File& file);

// Appends the non-blank lines of `source` to the existing file `target`, each followed by CR LF,
// stopping after `cap` lines when a cap is given. Does nothing when the target cannot be opened
// (it is never created); a last source line without line end is not copied.
void AppendTextFile(std::string_view target, std::string_view source,
                    std::optional<int> cap = std::nullopt);

// AppendTextFile's copy into a target that is already open for writing. False when a write to the
// target failed; a source that cannot be opened copies nothing and is no failure.
bool AppendLinesTo(platform::File& target, std::string_view source, std::optional<int> cap);

// Two characters: 1-9 give "01"-"09", 10-99 themselves, 0 and above 99 give "00", -1 to -9 give
// "-1" to "-9", -10 and below "**".
std::string TwoDigits(int64_t n);

// Three characters, right-aligned with every blank turned into "0" (-5 gives "0-5"); "***" when
// the number does not fit.
std::string ThreeDigits(int64_t n);

// The text without its space characters (0x20); tabs and everything else stay.
std::string WithoutSpaces(std::string_view text);

// True when a regular file of that name exists. Spaces anywhere in the name are ignored, the name
// is tried in upper case and then in lower case, "*" and "?" in the file part match as wildcards
// (without regard to letter case where the file system ignores it), and a name of 255 characters
// or more never exists.
bool FileExists(std::string_view name);

// --- The system's names -------------------------------------------------------------------------
// What the suite's programs call, each the helper of the plain name above; the layer itself uses
// the plain names.

constexpr int DLUG_WIER = kLongestLine;
inline std::string FREADLINE(platform::File& file) { return ReadCrLfLine(file); }
inline void FDOKLEJ(std::string_view target, std::string_view source,
                    std::optional<int> cap = std::nullopt) {
  AppendTextFile(target, source, cap);
}
inline std::string STR2(int64_t n) { return TwoDigits(n); }
inline std::string STR3(int64_t n) { return ThreeDigits(n); }
inline std::string USUN_SPACJE(std::string_view text) { return WithoutSpaces(text); }
inline bool FILE_X(std::string_view name) { return FileExists(name); }

}  // namespace tables
