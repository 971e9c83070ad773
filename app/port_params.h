// The port parameters: the one-record shared table libramat.dbf that keeps the chosen port and
// line speed between runs, and the settings screen on which the tester edits them.
//
// INIT_PAR loads the first record into the application state (NCOM, PREDKOSC), creating the table
// when it is missing or holds no bytes at all, and rebuilding one of an older structure (no COM1
// field) with its records copied over by field name and the old file left as xxx_.dbf. A blank
// port or speed is never loaded: under the record lock it gets what the first record's add
// writes (port 1, the current speed), or what another station filled in meanwhile. TWORZ_PAR
// creates the table with the table builder. PARAMETR_NCOM runs the settings screen, stores a change
// under a record lock and re-initialises the scale port with the new values. The table is open only
// inside these operations, in workarea 200 under the alias "par1"; the caller's workarea is current
// again when they return. Other stations may use the same table at the same time.
#pragma once

#include <source_location>
#include <string_view>

#include "stations/libramat.h"

namespace app {

using stations::kParamAlias;
using stations::kParamArea;
using stations::kParamDescriptor;
using stations::kParamFile;
using stations::kParamTable;
// Where a rebuild leaves the table of the older structure; the next rebuild deletes it first.
inline constexpr std::string_view kOldParamTable = "xxx_";
inline constexpr std::string_view kOldParamFile = "xxx_.dbf";
inline constexpr std::string_view kFileProblem = "Problem z plikiem: ";

// Loads NCOM and PREDKOSC from the table. False when the table could not be opened shared (a
// message window says so) or had no record and none could be added; the values in force are
// then kept.
bool INIT_PAR(std::source_location call = std::source_location::current());

// Creates the table (replacing any file of its name) with the table builder; always true.
bool TWORZ_PAR(std::source_location call = std::source_location::current());

// The settings screen on rows 8 to 12; always false.
bool PARAMETR_NCOM(std::source_location call = std::source_location::current());

}  // namespace app
