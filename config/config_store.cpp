/*
 * Turns requests for named settings into reads and writes of an INI model, by way of a fixed table
 * of names. ReadSetting and StoreSetting take the Config in the module-wide slot, or make one, do
 * their work on it and empty the slot, so that the next call loads the file again. An object that
 * SharedConfig left there is used first, with its unsaved changes. A store goes through SaveValue,
 * which changes the model only, and then Commit, which writes the file; the outcome is kept apart
 * from the Config, which may be gone by then.
 */
#include "config/config_store.h"

#include <array>
#include <vector>

#include "platform/ascii.h"
#include "platform/environment.h"
#include "platform/operator.h"
#include "platform/process_state.h"
#include "tables/tables.h"

namespace config {
namespace {

constexpr std::string_view kFileName = "vat.ini";
constexpr std::string_view kSharedSection = "System";

// The first row lets an empty name pass CheckName instead of ending the program. Its key is empty
// too, so a store under that name is refused by WriteString.
constexpr std::array<CfgName, 9> kNames = {{
    {"", "", 'D', 'C'},
    {"TERMINAL_MODE", "Mode", 'D', 'C'},
    {"PRINTERNAME", "PrinterName", 'S', 'C'},
    {"PRINTERTYPE", "PrinterType", 'S', 'C'},
    {"SERPROXY_MODE", "SerProxy", 'S', 'C'},
    {"COM1_PORT", "Com1IpPort", 'S', 'N'},
    {"COM1_ADDR", "Com1IpAddr", 'S', 'C'},
    {"COM2_PORT", "Com2IpPort", 'S', 'N'},
    {"COM2_ADDR", "Com2IpAddr", 'S', 'C'},
}};

const platform::StatePiece<std::shared_ptr<Config>> kSlot(platform::StateLayer::kConfig);
const platform::StatePiece<IniError> kLastSetError(platform::StateLayer::kConfig);

std::shared_ptr<Config>& Slot() { return kSlot.Get(); }

// A name outside the table is a fault of the calling program: show it and end the run. The tables
// are closed before the exit steps run, so those see the stop path's own doing.
[[noreturn]] void StopOnUnknownName(std::string_view name) {
  platform::Operator& op = platform::GetOperator();
  op.SayLine({"=============================="});
  op.SayLine({"Testerze sprawdz parametr ", std::string(name)});
  op.SayLine({});
  op.WaitKey();
  tables::CloseAllTables();
  platform::StopProgram(0);
}

// The reference is good only until the slot is reset, unless someone else shares the object.
Config& FilledSlot() {
  std::shared_ptr<Config>& slot = Slot();
  if (!slot) slot = Config::New();
  return *slot;
}

}  // namespace

// The shared empty string gives the returned reference something lasting to point to when the
// value holds no text.
const std::string& CfgValue::text() const {
  static const std::string kEmpty;
  return is_text() ? std::get<std::string>(value_) : kEmpty;
}

std::string StationSection() { return platform::GetEnvironment("COMPUTERNAME").value_or(""); }

std::unique_ptr<Config> Config::New() {
  std::unique_ptr<Config> store(new Config());
  store->cFileName = std::string(kFileName);
  store->oIniFile = TIniFile_X::New(store->cFileName);
  return store;
}

Config::~Config() = default;

// The old value is read before the write and with the usual fallback, so it may come from "System"
// although the write goes to the given section.
CfgValue Config::SaveValue(std::string_view section, std::string_view name,
                           std::string_view value) {
  const CfgName& row = CheckName(name);
  CfgValue old = ReadValue(section, name);
  last_error_ = oIniFile->WriteString(section, row.key, value);
  return old;
}

CfgValue Config::DeleteValue(std::string_view section, std::string_view name) {
  oIniFile->DeleteKey(section, CheckName(name).key);
  return CfgValue();
}

// The answer is true even when there was no such section.
bool Config::DeleteSection(std::string_view section) {
  oIniFile->EraseSection(section);
  return true;
}

bool Config::IsSection(std::string_view section) const {
  for (const std::string& existing : oIniFile->ReadSections()) {
    if (platform::ascii::EqualIgnoringCase(existing, section)) return true;
  }
  return false;
}

const CfgName& Config::CheckName(std::string_view name) const {
  for (const CfgName& row : kNames) {
    if (row.name == name) return row;
  }
  StopOnUnknownName(name);
}

// For scope 'S' a blank station value counts as missing: an empty Com1IpPort in the station's
// section with 4001 in "System" gives 4001. A number found nowhere is 0, while a text found
// nowhere is no value.
CfgValue Config::ReadValue(std::string_view section, std::string_view name) const {
  const CfgName& row = CheckName(name);
  std::optional<std::string> value;
  if (row.scope == 'D') {
    value = oIniFile->ReadString(kSharedSection, row.key);
  } else {
    value = oIniFile->ReadString(section, row.key);
    if (!value || platform::ascii::IsBlankText(*value))
      value = oIniFile->ReadString(kSharedSection, row.key);
  }
  if (row.type == 'N') return CfgValue::Number(value ? IniTextToNumber(*value) : 0);
  return value ? CfgValue::Text(*value) : CfgValue();
}

bool Config::Commit() {
  last_error_ = oIniFile->UpdateFile();
  return !last_error_.failed();
}

CfgValue ReadSetting(std::string_view name, std::optional<std::string_view> section) {
  Config& store = FilledSlot();
  const std::string station = section ? std::string(*section) : StationSection();
  CfgValue result = store.ReadValue(station, name);
  Slot().reset();
  return result;
}

CfgValue StoreSetting(std::string_view name, std::string_view value,
                      std::optional<std::string_view> section) {
  Config& store = FilledSlot();
  const std::string station = section ? std::string(*section) : StationSection();
  CfgValue old = store.SaveValue(station, name, value);
  // Copied now because Commit overwrites last_error(). A refusal then takes precedence over the
  // result of the write, which is attempted in both cases.
  IniError refused = store.last_error();
  store.Commit();
  kLastSetError.Get() = refused.failed() ? std::move(refused) : store.last_error();
  Slot().reset();
  return old;
}

const IniError& LastSetCfgError() { return kLastSetError.Get(); }

// The caller shares ownership, so its object survives when a later ReadSetting or StoreSetting
// empties the slot. The next SharedConfig after that makes a separate object.
std::shared_ptr<Config> SharedConfig() {
  std::shared_ptr<Config>& slot = Slot();
  if (!slot) slot = Config::New();
  return slot;
}

}  // namespace config
