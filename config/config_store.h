// The configuration store: named settings of the suite, kept in vat.ini in the working directory.
// Callers ask by a fixed upper-case name ("SERPROXY_MODE", "COM1_ADDR" ...); the store maps it to
// a key of the file, a scope and a type. Scope "S" settings are read from the station's section
// (named after COMPUTERNAME) and fall back to "System"; scope "D" settings come from "System"
// only. A name outside the table is a programming fault: the check screen names it and the
// program ends.
//
// Each ReadSetting / StoreSetting (GETCFGVALUE / SETCFGVALUE) reads vat.ini afresh (through a
// Config object that lives in the module-wide slot for the length of the call); SharedConfig
// (GETCONFIG) leaves its object in the slot for the next call to use as it stands.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "config/ini_file.h"

namespace config {

// A setting's value: a number (type "N"), a text (type "C"), or no value (a type "C" setting
// found nowhere).
class CfgValue {
 public:
  CfgValue() = default;
  static CfgValue Number(double number) { return CfgValue(number); }
  static CfgValue Text(std::string text) { return CfgValue(std::move(text)); }

  bool has_value() const { return !std::holds_alternative<std::monostate>(value_); }
  bool is_number() const { return std::holds_alternative<double>(value_); }
  bool is_text() const { return std::holds_alternative<std::string>(value_); }
  // 0 unless the value is a number.
  double number() const { return is_number() ? std::get<double>(value_) : 0; }
  // The empty text unless the value is a text.
  const std::string& text() const;

  bool operator==(const CfgValue&) const = default;

 private:
  explicit CfgValue(double number) : value_(number) {}
  explicit CfgValue(std::string text) : value_(std::move(text)) {}
  std::variant<std::monostate, double, std::string> value_;
};

// One row of the closed name table.
struct CfgName {
  std::string_view name;  // the name callers ask for
  std::string_view key;   // the key in vat.ini
  char scope;             // 'D': "System" only; 'S': the caller's section, then "System"
  char type;              // 'N': number; 'C': text
};

// The station's section: COMPUTERNAME, or the empty text (the keys above the first section).
std::string StationSection();

class Config {
 public:
  std::unique_ptr<TIniFile_X> oIniFile;
  std::string cFileName;

  // Reads vat.ini (creating it empty when missing).
  static std::unique_ptr<Config> New();
  // Drops the INI model; nothing is written.
  ~Config();
  // Stores the text in the section named (whatever the setting's scope) and returns the value
  // as it was before. In memory until Commit. A refused text (a line break) changes nothing and
  // is kept in last_error().
  CfgValue SaveValue(std::string_view section, std::string_view name, std::string_view value);
  // Removes the setting's key from the section named (whatever the setting's scope), so that a
  // station's setting falls back to "System" again; no value. In memory until Commit, which makes
  // the removal on the file as it is then. An empty section names the section "[]": the keys above
  // the first section are never removed.
  CfgValue DeleteValue(std::string_view section, std::string_view name);
  // Erases the section in memory.
  bool DeleteSection(std::string_view section);
  // True when vat.ini has a section of that name, whatever the case of its letters.
  bool IsSection(std::string_view section) const;

 private:
  // The table row of the name; an unknown name shows the check screen and ends the program.
  const CfgName& CheckName(std::string_view name) const;

 public:
  CfgValue ReadValue(std::string_view section, std::string_view name) const;
  // Writes the whole file; false when that failed (why: last_error()).
  bool Commit();

  // Why the last SaveValue or Commit did not do its work; no failure when it did.
  const IniError& last_error() const { return last_error_; }

 private:
  Config() = default;
  IniError last_error_;
};

// The setting, read from the station's section unless a section is given (an empty text is kept
// as the empty section).
CfgValue ReadSetting(std::string_view name, std::optional<std::string_view> section = std::nullopt);
// Stores the text value, rewrites vat.ini and returns the value from before the change. Whether
// the value was stored: LastSetCfgError().
CfgValue StoreSetting(std::string_view name, std::string_view value,
                      std::optional<std::string_view> section = std::nullopt);
// Why the last StoreSetting did not store its value (refused, or vat.ini not written); no failure
// when it did.
const IniError& LastSetCfgError();
// The object in the module-wide slot, made first when the slot is empty.
std::shared_ptr<Config> SharedConfig();

// The system's names, as the suite's programs call them.
inline CfgValue GETCFGVALUE(std::string_view name,
                            std::optional<std::string_view> section = std::nullopt) {
  return ReadSetting(name, section);
}
inline CfgValue SETCFGVALUE(std::string_view name, std::string_view value,
                            std::optional<std::string_view> section = std::nullopt) {
  return StoreSetting(name, value, section);
}
inline std::shared_ptr<Config> GETCONFIG() { return SharedConfig(); }

}  // namespace config
