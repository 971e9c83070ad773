// scalecfg: the technician's setup of a station from the command line. It shows and sets the
// settings of vat.ini through the configuration store (each save in its turn with the other
// stations' saves) and the port and speed of libramat.dbf under the record lock, as scaletest's
// settings screen stores them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scalecfg {

// The exit codes, the last part of the usage text.
inline constexpr int kDoneExit = 0;
inline constexpr int kWrongArgumentExit = 2;
inline constexpr int kLineBreakExit = 3;
inline constexpr int kTableProblemExit = 4;
inline constexpr int kNotSavedExit = 5;
inline constexpr int kRecordLockedExit = 6;

enum class Command { kHelp, kVersion, kShow, kGet, kSet, kPort };

struct Request {
  Command command = Command::kHelp;
  std::string name;   // get, set: the setting as given
  std::string value;  // set
  // The section: the station's own unless --system or --station names another.
  bool system = false;
  std::optional<std::string> station;
  std::optional<int> port;   // port: the new port number
  std::optional<int> speed;  // port: the new speed
  double wait_seconds = 10;  // port: how long the record lock is tried
};

// The request, or none with the reason in *error (exit code kWrongArgumentExit).
std::optional<Request> ParseCommandLine(const std::vector<std::string_view>& arguments,
                                        std::string* error);
std::string_view UsageText();

// Says a problem on standard error, prefixed with the program's name.
void PrintError(std::string_view text);

// vat.ini: each returns the exit code.
int ShowSettings(const Request& request);
int GetSetting(const Request& request);
int SetSetting(const Request& request);

// libramat.dbf: shows the port and speed, or stores the ones given; the exit code.
// A fault of the table layer on the way sets *table_error (said on standard error).
int PortParameters(const Request& request, bool* table_error);

}  // namespace scalecfg
