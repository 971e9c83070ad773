// The INI file object: a whole INI-style text file (section headers "[name]", key lines
// "name=value", comment lines ";...") read once into an ordered model, queried and changed in
// memory, and written back whole by UpdateFile. Comments, duplicate sections and keys, and the
// order of everything survive a round trip; names match without regard to letter case (A-Z).
//
// Names and values are byte strings kept exactly as read, never trimmed. An empty section name
// (empty or only blanks) addresses the keys that stand above the first section header.
//
// Lines end in CR LF; a file that holds no CR at all is read with LF as its line end, so a file
// edited on a Unix machine keeps its lines. A file larger than kMaxIniFileBytes is no settings
// file: it is treated like one that cannot be read (an empty model). UpdateFile saves the file as
// a shared one (platform/shared_file.h): atomically where it can, keeping owner, group and hard
// links. A refused change and a failed save come back to the caller, who tells the user; the
// object itself never prints.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/ini_text.h"
#include "platform/system_error.h"

namespace config {

inline constexpr int64_t kMaxIniFileBytes = 1024 * 1024;

// A change refused or a save that failed, in the suite's words ("Must specify an identifier",
// "Cannot write vat.ini"). A failed save keeps the system's report whole (its code, its own
// number, the failed call and the file); a refusal, where no system call failed, has code 0.
// No text: nothing failed.
struct IniError {
  std::string text;
  platform::SystemError system;
  bool failed() const { return !text.empty(); }
};

// What the user is told: "Cannot write vat.ini: Is a directory"; a refusal's text alone.
std::string IniErrorText(const IniError& error);

// A calendar date; the empty date is all zeros.
struct IniDate {
  int year = 0;
  int month = 0;
  int day = 0;
  bool empty() const { return year == 0 && month == 0 && day == 0; }
  bool operator==(const IniDate&) const = default;
};

class TIniFile_X {
 public:
  std::string FileName;
  std::vector<IniEntry> Contents;

  // Reads the file into the model; a missing file is created empty at once. No object when the
  // name is empty or blank.
  static std::unique_ptr<TIniFile_X> New(std::string_view file_name);
  // The value of the first key of that name in the first section of that name (or among the
  // top-level keys); the default when either is not found.
  std::optional<std::string> ReadString(
      std::string_view section, std::string_view key,
      std::optional<std::string> default_value = std::nullopt) const;
  // Replaces the first such key's value, or adds the key (top level: in front of everything;
  // existing section: at its end; missing section: a new section at the end of the file). A blank
  // key, or a CR or LF anywhere in the section, key or value, is refused ("Must specify an
  // identifier", "Line breaks are not allowed in a section, key or value"), and nothing changes.
  IniError WriteString(std::string_view section, std::string_view key, std::string_view value);
  double ReadNumber(std::string_view section, std::string_view key, double default_number) const;
  IniError WriteNumber(std::string_view section, std::string_view key, double number);
  // Stored as eight digits YYYYMMDD; the empty date as eight spaces.
  IniDate ReadDate(std::string_view section, std::string_view key, IniDate default_date) const;
  IniError WriteDate(std::string_view section, std::string_view key, IniDate date);
  // True only for the exact text ".t.".
  bool ReadBool(std::string_view section, std::string_view key, bool default_value) const;
  IniError WriteBool(std::string_view section, std::string_view key, bool value);
  std::vector<std::string> ReadSection(std::string_view section) const;
  std::vector<std::string> ReadSections() const;
  // Removes the first key of that name from the first section of that name; an empty name means
  // the section "[]", never the top-level keys.
  void DeleteKey(std::string_view section, std::string_view key);
  // Removes the first section of that name, or with an empty name every top-level key.
  void EraseSection(std::string_view section);
  // Writes the model to FileName. Savers of the file take turns (a wait of at most
  // platform::kSaveTurnWaitMs for the one before), and the changes this object made through its
  // methods since it read the file are made again on the file as it is at the save, so that another
  // station's save in between is not lost; the model then becomes what was saved. A failure
  // ("Cannot write " and the name, with the system's report) leaves the model as it is.
  IniError UpdateFile();

 private:
  TIniFile_X() = default;
  const IniEntry* FindSection(std::string_view section) const;
  // Makes the change on Contents and keeps it for the next save.
  void Change(std::function<void(std::vector<IniEntry>&)> change);

  std::vector<std::function<void(std::vector<IniEntry>&)>> changes_;
};

}  // namespace config
