/*
 * Holds an INI file in memory as an ordered list of entries, in which a section carries its own
 * list of keys, and saves edits by replaying them. The typed readers and writers convert to and
 * from text and rest on ReadString and WriteString. Edits pass through Change, which applies them
 * to Contents and also records them. UpdateFile applies the records to the file's current content,
 * writes the result and adopts it as the new model. Until then edits exist only in memory, and a
 * failed save keeps them for another try.
 */
#include "config/ini_file.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <utility>

#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/shared_file.h"
#include "platform/system_error.h"

namespace config {
namespace {

using platform::ascii::EqualIgnoringCase;
using platform::ascii::IsBlankText;

// The first match wins when a key occurs twice. The pointer leads into the vector, so inserting or
// erasing entries can invalidate it.
const IniEntry* FindKey(const std::vector<IniEntry>& entries, std::string_view key) {
  for (const IniEntry& entry : entries) {
    if (entry.kind == IniEntry::Kind::kKey && EqualIgnoringCase(entry.name, key)) return &entry;
  }
  return nullptr;
}

// as_const selects the const overload; without it this function would call itself endlessly.
// Casting the const away is allowed because the vector passed in is not const.
IniEntry* FindKey(std::vector<IniEntry>& entries, std::string_view key) {
  return const_cast<IniEntry*>(FindKey(std::as_const(entries), key));
}

// Fixed notation keeps exponents out of the file: 1e20 is written as 1 and twenty zeros. to_chars
// picks the shortest digits that read back as the same number and ignores the locale, so the
// decimal sign is a point.
std::string FormatNumber(double number) {
  if (number == 0) number = 0;  // no "-0"
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
  if (result.ec != std::errc()) {
    result = std::to_chars(buffer, buffer + sizeof buffer, number);
  }
  return std::string(buffer, result.ptr);
}

// True for an empty text as well, so a caller that needs digits must check the length itself.
bool AllDigits(std::string_view text) {
  return text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A line break inside a name or value would be written as a line of its own and read back as
// another key: "lp1" CR LF "SerProxy=YES" would switch tunnel mode on.
bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

const IniEntry* FindSectionIn(const std::vector<IniEntry>& model, std::string_view section) {
  for (const IniEntry& entry : model) {
    if (entry.kind == IniEntry::Kind::kSection && EqualIgnoringCase(entry.name, section))
      return &entry;
  }
  return nullptr;
}

IniEntry* FindSectionIn(std::vector<IniEntry>& model, std::string_view section) {
  return const_cast<IniEntry*>(FindSectionIn(std::as_const(model), section));
}

void WriteInto(std::vector<IniEntry>& model, std::string_view section, std::string_view key,
               std::string_view value) {
  if (IsBlankText(section)) {
    if (IniEntry* found = FindKey(model, key)) {
      found->value = std::string(value);
    } else {
      // A key outside the sections has to stand before the first of them. Added at the end, it
      // would be read back as part of the last section.
      model.insert(model.begin(), MakeKey(key, value));
    }
    return;
  }
  if (IniEntry* in = FindSectionIn(model, section)) {
    if (IniEntry* found = FindKey(in->entries, key)) {
      // Only the value is replaced, so the key keeps its place and the spelling it has in the
      // file.
      found->value = std::string(value);
    } else {
      in->entries.push_back(MakeKey(key, value));
    }
    return;
  }
  IniEntry added;
  added.kind = IniEntry::Kind::kSection;
  added.name = std::string(section);
  added.entries.push_back(MakeKey(key, value));
  model.push_back(std::move(added));
}

// Unlike WriteInto, this gives a blank section no special meaning, so keys above the first section
// are out of its reach. Only the first match goes; a second key of the same name would then be the
// one found.
void DeleteKeyIn(std::vector<IniEntry>& model, std::string_view section, std::string_view key) {
  IniEntry* in = FindSectionIn(model, section);
  if (in == nullptr) return;
  for (auto it = in->entries.begin(); it != in->entries.end(); ++it) {
    if (it->kind == IniEntry::Kind::kKey && EqualIgnoringCase(it->name, key)) {
      in->entries.erase(it);
      return;
    }
  }
}

// A blank name removes the loose keys at the top and leaves other entries and the sections alone.
// Otherwise the first section of that name goes, with its contents.
void EraseSectionIn(std::vector<IniEntry>& model, std::string_view section) {
  if (IsBlankText(section)) {
    std::erase_if(model, [](const IniEntry& e) { return e.kind == IniEntry::Kind::kKey; });
    return;
  }
  for (auto it = model.begin(); it != model.end(); ++it) {
    if (it->kind == IniEntry::Kind::kSection && EqualIgnoringCase(it->name, section)) {
      model.erase(it);
      return;
    }
  }
}

// The system error stays empty, which makes IniErrorText show the text alone.
IniError Refused(std::string text) { return IniError{std::move(text), {}}; }

}  // namespace

std::string IniErrorText(const IniError& error) {
  if (error.system.code == 0) return error.text;
  return error.text + ": " + platform::SystemErrorText(error.system);
}

// Returns null for a blank name, so callers with a variable name must check. If the file exists
// but yields no bytes, the object is still returned with an empty model and reads give their
// defaults.
std::unique_ptr<TIniFile_X> TIniFile_X::New(std::string_view file_name) {
  if (IsBlankText(file_name)) return nullptr;
  std::unique_ptr<TIniFile_X> ini(new TIniFile_X());
  ini->FileName = std::string(file_name);
  if (platform::IsRegularFile(file_name)) {
    if (auto bytes = platform::ReadWholeFile(file_name, kMaxIniFileBytes)) {
      ini->Contents = ParseIni(*bytes);
    }
  } else {
    // Create only where nothing stands: never truncate, never open a device or a pipe.
    platform::OpenFlags create;
    create.read = false;
    create.write = true;
    create.create = true;
    create.must_not_exist = true;
    platform::File::Open(file_name, create);
  }
  return ini;
}

// The default stands in only for a missing key or section. A key that is present with an empty
// value returns the empty text.
std::optional<std::string> TIniFile_X::ReadString(std::string_view section, std::string_view key,
                                                  std::optional<std::string> default_value) const {
  const IniEntry* found = nullptr;
  if (IsBlankText(section)) {
    found = FindKey(Contents, key);
  } else if (const IniEntry* in = FindSection(section)) {
    found = FindKey(in->entries, key);
  }
  if (found == nullptr) return default_value;
  return found->value;
}

IniError TIniFile_X::WriteString(std::string_view section, std::string_view key,
                                 std::string_view value) {
  if (IsBlankText(key)) return Refused("Must specify an identifier");
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) {
    return Refused("Line breaks are not allowed in a section, key or value");
  }
  // The change owns copies of its texts because UpdateFile runs it again later, when the caller's
  // views may no longer be valid.
  Change([section = std::string(section), key = std::string(key), value = std::string(value)](
             std::vector<IniEntry>& model) { WriteInto(model, section, key, value); });
  return {};
}

double TIniFile_X::ReadNumber(std::string_view section, std::string_view key,
                              double default_number) const {
  const std::optional<std::string> text = ReadString(section, key);
  return text ? IniTextToNumber(*text) : default_number;
}

IniError TIniFile_X::WriteNumber(std::string_view section, std::string_view key, double number) {
  return WriteString(section, key, FormatNumber(number));
}

// A missing key gives the default, but a malformed date gives the empty date. Only the first eight
// characters count: "20240229" is 29 February 2024, while "20230229" is empty because that day
// does not exist.
IniDate TIniFile_X::ReadDate(std::string_view section, std::string_view key,
                             IniDate default_date) const {
  const std::optional<std::string> text = ReadString(section, key);
  if (!text) return default_date;
  // This check also protects the conversions below: std::stoi throws on text without digits, and
  // the month and day cannot be negative.
  if (text->size() < 8 || !AllDigits(std::string_view(*text).substr(0, 8))) return IniDate{};
  const IniDate date{std::stoi(text->substr(0, 4)), std::stoi(text->substr(4, 2)),
                     std::stoi(text->substr(6, 2))};
  const std::chrono::year_month_day calendar{std::chrono::year(date.year),
                                             std::chrono::month(static_cast<unsigned>(date.month)),
                                             std::chrono::day(static_cast<unsigned>(date.day))};
  // The calendar check rejects month 13 or 31 April but accepts year 0, hence the separate test.
  if (date.year < 1 || !calendar.ok()) return IniDate{};
  return date;
}

IniError TIniFile_X::WriteDate(std::string_view section, std::string_view key, IniDate date) {
  // Stored as blanks rather than removed, so ReadDate returns the empty date and not its default.
  if (date.empty()) return WriteString(section, key, "        ");
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d", date.year, date.month, date.day);
  return WriteString(section, key, text);
}

// The comparison is exact: ".T." or "YES" reads as false, and the default applies only when the
// key is missing.
bool TIniFile_X::ReadBool(std::string_view section, std::string_view key,
                          bool default_value) const {
  const std::optional<std::string> text = ReadString(section, key);
  return text ? *text == ".t." : default_value;
}

IniError TIniFile_X::WriteBool(std::string_view section, std::string_view key, bool value) {
  return WriteString(section, key, value ? ".t." : ".f.");
}

// Names come in file order. An unknown section and one without keys both give an empty list.
std::vector<std::string> TIniFile_X::ReadSection(std::string_view section) const {
  const std::vector<IniEntry>* entries = &Contents;
  if (!IsBlankText(section)) {
    const IniEntry* in = FindSection(section);
    if (in == nullptr) return {};
    entries = &in->entries;
  }
  std::vector<std::string> names;
  for (const IniEntry& entry : *entries) {
    if (entry.kind == IniEntry::Kind::kKey) names.push_back(entry.name);
  }
  return names;
}

std::vector<std::string> TIniFile_X::ReadSections() const {
  std::vector<std::string> names;
  for (const IniEntry& entry : Contents) {
    if (entry.kind == IniEntry::Kind::kSection) names.push_back(entry.name);
  }
  return names;
}

// The deletion is recorded even if the key is not in this model, so it also removes one that
// another station has added by the time of the save.
void TIniFile_X::DeleteKey(std::string_view section, std::string_view key) {
  Change([section = std::string(section), key = std::string(key)](std::vector<IniEntry>& model) {
    DeleteKeyIn(model, section, key);
  });
}

void TIniFile_X::EraseSection(std::string_view section) {
  Change([section = std::string(section)](std::vector<IniEntry>& model) {
    EraseSectionIn(model, section);
  });
}

// A change may depend only on the model passed in and on what it captured, since it runs once here
// and again on a different model in UpdateFile. The list keeps the order of the calls, as a later
// change can build on an earlier one.
void TIniFile_X::Change(std::function<void(std::vector<IniEntry>&)> change) {
  change(Contents);
  changes_.push_back(std::move(change));
}

// Stations save in turns, and each save starts from the file as it is then: this object's changes
// are made again on what the file holds, so a change another station saved since this object read
// the file is kept. A file that cannot be read then gets this object's model, as it stands.
IniError TIniFile_X::UpdateFile() {
  // Filled by merge and kept outside it, so that the model written to the file can become Contents
  // afterwards. If this object set a key in one station's section and another station has since
  // saved its own, the result holds both.
  std::vector<IniEntry> saved;
  const auto merge = [&](const std::optional<std::string>& current) {
    if (current) {
      saved = ParseIni(*current);
      for (const auto& change : changes_) change(saved);
    } else {
      saved = Contents;
    }
    return FormatIni(saved);
  };
  platform::SystemError failure;
  if (platform::UpdateSharedFile(FileName, kMaxIniFileBytes, platform::kSaveTurnWaitMs, merge,
                                 &failure) != 0) {
    // Returns before Contents and changes_ are touched, so a later call can try the same changes
    // again.
    return IniError{"Cannot write " + FileName, failure};
  }
  Contents = std::move(saved);
  // Changes left in the list would be replayed at the next save and could overwrite newer values
  // from other stations.
  changes_.clear();
  return {};
}

// Null when there is no such section. The pointer leads into Contents and should not be kept
// across a Change or UpdateFile.
const IniEntry* TIniFile_X::FindSection(std::string_view section) const {
  return FindSectionIn(Contents, section);
}

}  // namespace config
