#include "app/port_params.h"

#include <string>

#include "app/app_state.h"
#include "app/scale_commands.h"
#include "console/console.h"
#include "console/message_window.h"
#include "platform/call_frames.h"
#include "platform/files.h"
#include "seriallink/port_facade.h"
#include "tables/net_use.h"
#include "tables/table_builder.h"
#include "tables/tables.h"

namespace app {
namespace {

using stations::kPortField;
using stations::kSpeedField;

// Seconds that the first record's append and the record lock for a change are tried.
constexpr double kLockSeconds = 10;

// A table file of no bytes holds nothing to lose (a create cut short leaves one), so it is built
// again like a missing one. Anything else of that name counts: a directory in its place is not to
// be built over.
bool ParamTableMissing() {
  switch (platform::KindOf(kParamFile)) {
    case platform::FileKind::kMissing:
      return true;
    case platform::FileKind::kRegular: {
      platform::File file = platform::File::Open(kParamFile, platform::OpenFlags{});
      return file.valid() && file.Size() == 0;
    }
    default:
      return false;
  }
}

// Stations that start together all find the table missing; each builds it only where it is
// still missing when its build gets there, and keeps the one another station made.
void BuildParamTableIfMissing(std::source_location call = std::source_location::current()) {
  platform::OpFrame frame("TWORZ_PAR", call);
  tables::BuildMissingTable(kParamDescriptor, State().STACJA);
}

void SelectParamAreaClosed() {
  tables::SELECT_AREA(kParamArea);
  tables::CLOSE_TABLE();
}

// The structure check's exclusive open: one attempt, skipped when another station has the table.
bool OpenParamTableExclusively() { return tables::NET_USE(kParamTable, kParamAlias, true, 1); }

// Loads and stores: another station's structure check holds the table only for an instant, so
// the one attempt's pause is spent trying again.
bool OpenParamTableShared() { return tables::OpenSharedRetrying(kParamTable, kParamAlias, 1); }

// A blank number field reads as 0, and neither port 0 nor speed 0 can be used: such a field
// comes from an add cut short, or from another station that has added the record and not yet
// filled it in.
bool IsBlank(std::string_view field) {
  return tables::FIELD_POS(field) != 0 && tables::FIELD_GET(field).AsInteger() == 0;
}

// A table of the older structure lacks COM1; reading or storing a missing field would stop the
// program with an error only Quit can answer, so such fields are left alone. A blank field keeps
// the value in force.
void LoadIfPresent(std::string_view field, int& variable) {
  if (tables::FIELD_POS(field) == 0 || IsBlank(field)) return;
  variable = static_cast<int>(tables::FIELD_GET(field).AsInteger());
}

void StoreIfPresent(std::string_view field, int value) {
  if (tables::FIELD_POS(field) == 0) return;
  tables::FIELD_PUT(field, tables::Value(value));
}

// Rebuilds a table of the older structure while this station has it exclusively; another
// station holding it open makes the check wait for a later load.
void CheckStructure() {
  if (!OpenParamTableExclusively()) return;
  if (tables::FIELD_POS(kPortField) == 0) {
    tables::CLOSE_TABLE();
    platform::RemoveFile(kOldParamFile);
    // The rebuild empties libramat.dbf: without the old records safe under the other name it
    // would lose them, so the old table stays as it is.
    if (platform::RenameFile(kParamFile, kOldParamFile) != 0) return;
    TWORZ_PAR();
    if (OpenParamTableExclusively()) {
      tables::APPEND_FROM(kOldParamTable);
      tables::GO_TOP();
    }
  }
  tables::CLOSE_TABLE();
}

// Gives the first record's blank fields what the add would have written. Another station that
// holds the record's lock may be filling it in: the lock wait ends when it is done, and the
// record is read again in either case.
void CompleteBlankFields(const AppState& state) {
  if (!tables::REC_LOCK(kLockSeconds)) {
    tables::GO_TOP();
    return;
  }
  if (IsBlank(kPortField)) StoreIfPresent(kPortField, 1);
  if (IsBlank(kSpeedField)) StoreIfPresent(kSpeedField, state.PREDKOSC);
  tables::UNLOCK_ALL();
}

// Loads the first record of the open table, adding it first when the table is empty. Another
// station may add it while this one waits for the append lock: the add is made only where the
// table is still empty under the lock, and otherwise the other station's record is loaded. False
// when there is no record to load.
bool LoadFirstRecord(AppState& state) {
  tables::GO_TOP();
  if (tables::AT_EOF()) {
    if (tables::AddRecordIfCount(0, kLockSeconds)) {
      StoreIfPresent(kPortField, 1);
      StoreIfPresent(kSpeedField, state.PREDKOSC);
      tables::UNLOCK_ALL();
    } else {
      // Loading the blank end-of-file record would set port 0 and speed 0. Keep the values in
      // force, unless another station has added the record in the meantime.
      tables::GO_TOP();
      if (tables::AT_EOF()) return false;
    }
  }
  if (IsBlank(kPortField) || IsBlank(kSpeedField)) CompleteBlankFields(state);
  LoadIfPresent(kPortField, state.NCOM);
  LoadIfPresent(kSpeedField, state.PREDKOSC);
  return true;
}

void DrawSettingsScreen(AppState& state) {
  console::SetColor("W+");
  console::WriteAt(8, 0, "PARAMETRY");
  console::SetColor("RG/N");
  console::DrawBox(9, 0, 9, 79, 1);
  console::SetColor("W/N,W+/RG");

  console::WriteAt(10, 0, "Nr portu :");
  console::SetCursorPos(console::CursorRow(), console::CursorColumn() + 1);
  console::Field& port = console::DefineField(console::Bind(state.NCOM), "NCOM", "9", [&state] {
    return state.NCOM >= 1 && state.NCOM <= 4;
  });
  console::DisplayField(port);
  console::WriteOnConsole({"     (1..4)"});

  console::WriteAt(12, 0, "Predkosc :");
  console::SetCursorPos(console::CursorRow(), console::CursorColumn() + 1);
  console::Field& speed = console::DefineField(console::Bind(state.PREDKOSC), "PREDKOSC", "99999");
  console::DisplayField(speed);
  console::WriteOnConsole({"  (1200, 2400, 4800, 9600)"});
}

// Shown when a change could not be stored because another station held the record throughout.
constexpr std::string_view kNotStoredRecordHeld = "Nie zapisano: inna stacja blokuje rekord";

// Writes the fields changed on the screen into the first record, under its lock. The record is
// read again once the lock is granted and the other field is left as found: a screen opened
// before another station stored its change must not put the old value back. A change that could
// not be stored is in force for this session only, so the technician is told. True when stored.
bool StoreParameters(const AppState& state, int previous_port, int previous_speed) {
  SelectParamAreaClosed();
  if (ParamTableMissing()) {
    TWORZ_PAR();
    SelectParamAreaClosed();
  }
  if (!OpenParamTableShared()) {
    SelectParamAreaClosed();
    console::OKNO_(std::string(kFileProblem) + std::string(kParamFile), 0);
    return false;
  }
  tables::GO_TOP();
  const bool locked = tables::REC_LOCK(kLockSeconds);
  if (locked) {
    if (state.NCOM != previous_port) StoreIfPresent(kPortField, state.NCOM);
    if (state.PREDKOSC != previous_speed) StoreIfPresent(kSpeedField, state.PREDKOSC);
    tables::UNLOCK_ALL();
  }
  SelectParamAreaClosed();
  if (!locked) console::OKNO_(kNotStoredRecordHeld, 0);
  return locked;
}

}  // namespace

bool TWORZ_PAR(std::source_location call) {
  platform::OpFrame frame("TWORZ_PAR", call);
  tables::TWORZ(kParamDescriptor, true, State().STACJA);
  return true;
}

bool INIT_PAR(std::source_location call) {
  platform::OpFrame frame("INIT_PAR", call);
  AppState& state = State();
  const int previous_area = tables::CURRENT_AREA();

  SelectParamAreaClosed();
  if (ParamTableMissing()) BuildParamTableIfMissing();
  SelectParamAreaClosed();
  CheckStructure();
  SelectParamAreaClosed();

  if (!OpenParamTableShared()) {
    console::OKNO_(std::string(kFileProblem) + std::string(kParamFile));
    tables::SELECT_AREA(previous_area);
    return false;
  }
  const bool loaded = LoadFirstRecord(state);
  tables::CLOSE_TABLE();
  tables::SELECT_AREA(previous_area);
  return loaded;
}

bool PARAMETR_NCOM(std::source_location call) {
  platform::OpFrame frame("PARAMETR_NCOM", call);
  AppState& state = State();
  const int previous_area = tables::CURRENT_AREA();
  const int previous_port = state.NCOM;
  const int previous_speed = state.PREDKOSC;

  console::SetColor("");
  console::ClearScreen();
  console::DiscardFields();
  DrawSettingsScreen(state);
  console::SetCursorState(1);
  console::ReadFields();
  console::DiscardFields();
  console::SetCursorState(0);

  // The fields edit NCOM and PREDKOSC themselves; any change is in force from here on.
  if (state.NCOM != previous_port || state.PREDKOSC != previous_speed) {
    TraceSettings(state.NCOM, state.PREDKOSC,
                  StoreParameters(state, previous_port, previous_speed));
    seriallink::COM_CLOSE(previous_port);
    WAGA_INIT(state.NCOM);
  }

  tables::SELECT_AREA(previous_area);
  console::SetColor("");
  console::ClearArea(8, 0, 13, 79);
  return false;
}

}  // namespace app
