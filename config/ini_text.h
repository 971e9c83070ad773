// The INI text format as a pure function of bytes: reading a file's bytes into the ordered model
// of comments, keys and sections, writing a model back as bytes, and the number a text begins
// with. No file access here, so the reader can be fuzzed on its own.
//
// Reading: lines end at CR, and every LF is dropped; a text that holds no CR at all ends its
// lines at LF instead (a file edited on a Unix machine). Blank lines are skipped; a line that
// begins with "[" is a section header (name up to the first "]"), one that begins with ";" a
// comment, any other a key (name up to the first "=", the rest the value).
// Writing: every line ends with CR LF, and each section is followed by one empty line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace config {

// One line of the model, or a section with the lines that follow its header.
struct IniEntry {
  enum class Kind { kComment, kKey, kSection };
  Kind kind = Kind::kKey;
  std::string name;               // key or section name; a comment's whole line, ";" included
  std::string value;              // keys only
  std::vector<IniEntry> entries;  // sections only: their comments and keys
};

// A key entry with that name and value.
IniEntry MakeKey(std::string_view name, std::string_view value);

// Reads INI text into the top-level list: top-level comments and keys, then the sections.
// A pure function of the bytes; any input gives a model.
std::vector<IniEntry> ParseIni(std::string_view bytes);
// Writes the model as the file's bytes: CR LF after every line, one empty line after each section.
std::string FormatIni(const std::vector<IniEntry>& contents);
// The number a text begins with: blanks skipped, a sign, digits with at most one decimal point;
// 0 when the text holds no number there.
double IniTextToNumber(std::string_view text);

}  // namespace config
