// The table builder: BuildTable creates (or replaces with an empty one) a table file from a
// structure descriptor, a single text "name,FIELD,T,width,decimals,FIELD,T,width,decimals...".
// While it works it goes through a per-station scratch structure table "strukt" + two digits +
// ".dbf" in the working directory, and it records every build of a table of the log family (a name
// that contains "\DOWOD" but not "ROB\DOWOD", in any case) in the change log DOWOD.LOG, newest
// first.
//
// Table names use "\" as directory separator, as everywhere in the suite; the file layer maps it
// to "/" on POSIX, so "dane\dowody" is the file dowody.dbf in the directory dane.
//
// The scratch name moves on from one station's number to the next while a scratch file of that
// name exists and cannot be erased (another station is using it). After one full cycle of the
// hundred names without a free one, the builder gives up as when the scratch file cannot be
// opened: the notice "Plik strukt.dbf niedostepny", the caller's workarea current, result false.
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "platform/call_frames.h"
#include "platform/clock.h"
#include "tables/structure_descriptor.h"
#include "tables/tables.h"

namespace tables {

// The change log and the previous log it keeps.
constexpr std::string_view PLIK_LOG = "DOWOD.LOG";
constexpr std::string_view kPreviousLog = "dowod_.txt";

// The change-log entry for a build at the given date and time:
// "mm/dd/yy,hh:mm:ss, plik: <table>, <caller>(<line>), <caller's caller>(<line>)". `frames` are
// the open operation frames with BuildTable's own innermost; a missing caller shows as "(0)".
std::string ChangeLogEntry(const platform::LocalTime& now, std::string_view table,
                           const std::vector<platform::FrameInfo>& frames);

// Creates the table of the descriptor, replacing an existing file. The scratch file's digits are
// the station number when one other than 0 is given, else the seconds of the clock. The
// caller's workarea is current again afterwards (a table open in it may have been closed).
// False only when no scratch file could be had; a table that could not be created after the
// error handler's default still gives true, but gets no change-log entry.
bool BuildTable(std::string_view descriptor, bool flag,
                std::optional<long long> station = std::nullopt,
                std::source_location call = std::source_location::current());

// BuildTable for a table found missing, which other stations starting at the same moment may build
// too: a table file that holds any bytes when the build gets to it is kept as it is, and only a
// missing or empty file is made (a file of no bytes is what a create cut short leaves). Of
// several stations at once exactly one puts its table under the name; the others keep it. A
// table whose build found it missing is likewise kept when a create error is retried.
bool BuildMissingTable(std::string_view descriptor, std::optional<long long> station = std::nullopt,
                       std::source_location call = std::source_location::current());

// The system's name for BuildTable, what the program calls.
inline bool TWORZ(std::string_view descriptor, bool flag,
                  std::optional<long long> station = std::nullopt,
                  std::source_location call = std::source_location::current()) {
  return BuildTable(descriptor, flag, station, call);
}

}  // namespace tables
