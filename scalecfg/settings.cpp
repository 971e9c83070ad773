/*
 * Shows and changes the settings of vat.ini through the configuration store, with one table that
 * ties each key to its store name and its rules. Each command first checks the section name, then
 * finds its settings in the table and passes the store the chosen section, or none for the
 * station's own. Setting a value makes every check before the one call that saves, so a refused
 * value leaves the file as it was. The store reports a failed save separately from the value it
 * returns, and that report is read right after the save.
 */
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "config/config_store.h"
#include "config/ini_file.h"
#include "platform/ascii.h"
#include "scalecfg/scalecfg.h"

namespace scalecfg {
namespace {

constexpr std::string_view kSystemSection = "System";

// The store's settings as a technician meets them in vat.ini: by their keys.
struct Setting {
  std::string_view key;
  std::string_view store_name;
  bool system_only;  // read from System only, whatever the section
  // The value is shown through its numeric form, and a new one must be a port number.
  bool number;
};

// This order is the order in which show prints the settings.
constexpr std::array<Setting, 8> kSettings = {{
    {"Mode", "TERMINAL_MODE", true, false},
    {"PrinterName", "PRINTERNAME", false, false},
    {"PrinterType", "PRINTERTYPE", false, false},
    {"SerProxy", "SERPROXY_MODE", false, false},
    {"Com1IpPort", "COM1_PORT", false, true},
    {"Com1IpAddr", "COM1_ADDR", false, false},
    {"Com2IpPort", "COM2_PORT", false, true},
    {"Com2IpAddr", "COM2_ADDR", false, false},
}};

// The key matches in any case but the store name only exactly: "mode" is found, "terminal_mode" is
// not. Null when neither matches.
const Setting* FindSetting(std::string_view name) {
  for (const Setting& setting : kSettings) {
    if (platform::ascii::EqualIgnoringCase(setting.key, name) || setting.store_name == name) {
      return &setting;
    }
  }
  return nullptr;
}

// The section asked for; none: the station's own, as the store chooses it.
std::optional<std::string> ChosenSection(const Request& request) {
  if (request.system) return std::string(kSystemSection);
  return request.station;
}

// Only for the message after a save; the store itself gets the optional and chooses the section
// from it.
std::string SectionName(const std::optional<std::string>& section) {
  return section ? *section : config::StationSection();
}

std::string Shown(const std::string& section) {
  return section.empty() ? "the lines above the first section" : "[" + section + "]";
}

// A byte that would end or split the line of vat.ini it stands on (CR, LF) or that editors and
// older programs of the suite take as the end of the file or of the line (any other control).
bool BreaksLine(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 && c != '\t') || byte == 127) return true;
  }
  return false;
}

// An empty text fails in from_chars, so text[0] is read only when there is a character. "80a" and
// "70000" are refused.
bool IsPortNumber(std::string_view text) {
  int number = 0;
  const char* end = text.data() + text.size();
  auto [rest, error] = std::from_chars(text.data(), end, number);
  return error == std::errc() && rest == end && text[0] != '-' && number >= 1 && number <= 65535;
}

// Whole numbers are printed as integers because %g keeps six digits: 1234567 would come out as
// 1.23457e+06. The limit of 1e15 keeps the cast within long long.
std::string Text(const Setting& setting, const config::CfgValue& value) {
  if (setting.number) {
    const double number = value.number();
    if (number == std::floor(number) && std::fabs(number) < 1e15) {
      return std::to_string(static_cast<long long>(number));
    }
    char text[64];
    std::snprintf(text, sizeof text, "%g", number);
    return text;
  }
  return value.text();
}

// The checks every command makes of the section; the exit code, or 0.
int CheckSection(const Request& request) {
  // Brackets are refused because the name stands between them in its section line. Only a name
  // given with --station is checked.
  if (request.station &&
      (BreaksLine(*request.station) || request.station->find_first_of("[]") != std::string::npos)) {
    PrintError("a station name with a control character or a bracket would break vat.ini");
    return kLineBreakExit;
  }
  return kDoneExit;
}

const Setting* KnownSetting(const std::string& name) {
  const Setting* setting = FindSetting(name);
  if (!setting) PrintError("no setting " + name + " (scalecfg --help lists them)");
  return setting;
}

}  // namespace

int ShowSettings(const Request& request) {
  if (int code = CheckSection(request)) return code;
  const std::optional<std::string> section = ChosenSection(request);
  for (const Setting& setting : kSettings) {
    const config::CfgValue value = config::GETCFGVALUE(setting.store_name, section);
    std::printf("%.*s=%s\n", static_cast<int>(setting.key.size()), setting.key.data(),
                Text(setting, value).c_str());
  }
  return kDoneExit;
}

int GetSetting(const Request& request) {
  if (int code = CheckSection(request)) return code;
  const Setting* setting = KnownSetting(request.name);
  if (!setting) return kWrongArgumentExit;
  const config::CfgValue value = config::GETCFGVALUE(setting->store_name, ChosenSection(request));
  std::printf("%s\n", Text(*setting, value).c_str());
  return kDoneExit;
}

// The earlier checks win: a value with a line break is reported as such even for a setting that
// takes a number.
int SetSetting(const Request& request) {
  if (int code = CheckSection(request)) return code;
  const Setting* setting = KnownSetting(request.name);
  if (!setting) return kWrongArgumentExit;
  if (BreaksLine(request.value)) {
    PrintError("the value of " + std::string(setting->key) +
               " holds CR, LF or another control character, which would break its line of "
               "vat.ini; nothing is written");
    return kLineBreakExit;
  }
  // An empty value passes without the port check.
  if (setting->number && !request.value.empty() && !IsPortNumber(request.value)) {
    PrintError(std::string(setting->key) + " is a port number 1..65535, not " + request.value);
    return kWrongArgumentExit;
  }
  // The store would put it in the station's section, where nothing reads it.
  if (setting->system_only && !request.system) {
    PrintError(std::string(setting->key) + " is read from [System] only: give --system");
    return kWrongArgumentExit;
  }
  const std::optional<std::string> section = ChosenSection(request);
  const std::string name = SectionName(section);
  // Returns the value from before the save, which the last line shows as "was".
  const config::CfgValue before = config::SETCFGVALUE(setting->store_name, request.value, section);

  if (const config::IniError& failure = config::LastSetCfgError(); failure.failed()) {
    PrintError("vat.ini was not saved: " + config::IniErrorText(failure));
    return kNotSavedExit;
  }
  // The new value is printed as it was given, not read back from the store.
  std::printf("%s %.*s=%s (was %s)\n", Shown(name).c_str(), static_cast<int>(setting->key.size()),
              setting->key.data(), request.value.c_str(), Text(*setting, before).c_str());
  return kDoneExit;
}

}  // namespace scalecfg
