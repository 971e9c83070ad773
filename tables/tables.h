// The table layer's operations on numbered workareas (1-65535). One workarea is current and every
// operation acts on it; a workarea holds at most one open table under a unique upper-case alias.
// Faults go to the global error handler (error_handler.h); the network-error flag tells whether
// the last open or append failed because another process was in the way. The workarea table
// belongs to this layer; callers select a workarea first and make the previous one current again.
//
// Every open table is closed when the program ends (a release hook registered on the first open),
// and the configuration store's stop screen closes them all with CloseAllTables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tables/dbf_format.h"
#include "tables/value.h"

namespace tables {

constexpr int kMaxWorkarea = 65535;

// A row of the field list of CreateTable: name, type, width, decimals, as {"COM1", "N", 1, 0}.
using dbf::FieldRow;

// --- Workareas ----------------------------------------------------------------------------------

// Makes the workarea current; any number outside 1-65535 selects the lowest-numbered free one.
void SelectWorkarea(long long area);
int CurrentWorkarea();
bool WorkareaInUse();
// The workarea whose table is open under the alias (compared in upper case), or 0.
int WorkareaOf(std::string_view alias);
// The current workarea's alias, empty when it is free.
std::string CurrentAlias();
// Closes the table of every workarea and makes workarea 1 current.
void CloseAllTables();

// --- Opening, creating, closing ---------------------------------------------------------------

// Closes what the current workarea holds, then opens the table in it, shared or exclusively.
// ".dbf" is added to a name without extension; an empty alias means the file's base name.
// Check NetError afterwards.
void OpenTable(std::string_view file, std::string_view alias, bool shared);
// The read-only, shared form (the source of AppendFrom).
void OpenTableReadOnly(std::string_view file, std::string_view alias);
void CloseTable();
// Creates (replacing) an empty table from the rows; the current workarea is not touched.
void CreateTable(std::string_view file, const std::vector<FieldRow>& rows);
// Creates an empty structure table (FIELD_NAME C 10, FIELD_TYPE C 1, FIELD_LEN N 3, FIELD_DEC N 3)
// and opens it exclusively in the current workarea under the file's base name.
void CreateStructureTable(std::string_view file);
bool NetError();
void SetNetError(bool value);

// --- Positioning and fields ---------------------------------------------------------------------

void GoToFirstRecord();
void GoToRecord(long long record);
// Moves by `count` records (end of file past the last one).
void SkipRecords(long long count = 1);
// True after the last record, and when no table is open.
bool AtEndOfFile();
// The current record number (count + 1 at end of file); 0 when no table is open.
long long RecordNumber();
// The number of records (from the file size in a shared table); 0 when no table is open.
long long CountRecords();
// Whether the current record is marked deleted.
bool IsDeleted();
// The field's position from 1 in file order; 0 when there is none or no table is open.
int FieldPosition(std::string_view name);
Value FieldValue(std::string_view name);
void PutField(std::string_view name, const Value& value);

// --- Locks and appends --------------------------------------------------------------------------

bool LockCurrentRecord();
bool LockWholeFile();
void ReleaseAllLocks();
// Appends a blank record, releasing the workarea's other record locks; check NetError.
void AppendBlankRecord();
// The same, keeping the other record locks.
void AppendBlankRecordKeepingLocks();
// AppendBlankRecord whose wait for the append lock ends after wait_ms (platform::kWaitForever: no
// limit); an append lock not granted by then fails the append as a refused one does.
void AppendBlankWithin(int64_t wait_ms);
// What AppendBlankIfCountWithin came to.
enum class AppendOutcome {
  kAppended,      // the blank record is current and locked
  kRefused,       // as a failed AppendBlankRecord: NetError is set
  kCountChanged,  // the table no longer held the count: nothing appended, nothing raised
};
// AppendBlankWithin, made only while the table holds `count` records. Another station may append
// between the caller's look at the table and the append lock, so it is decided under the lock.
AppendOutcome AppendBlankIfCountWithin(long long count, int64_t wait_ms);
// Copies every record of the source table into the current one by field name.
void AppendFrom(std::string_view source);

// --- The system's names -------------------------------------------------------------------------
// What the program calls, each the operation of the plain name above; the layer itself uses the
// plain names.

inline void SELECT_AREA(long long area) { SelectWorkarea(area); }
inline int CURRENT_AREA() { return CurrentWorkarea(); }
inline bool AREA_USED() { return WorkareaInUse(); }
inline int AREA_OF(std::string_view alias) { return WorkareaOf(alias); }
inline void OPEN_TABLE(std::string_view file, std::string_view alias, bool shared) {
  OpenTable(file, alias, shared);
}
inline void CLOSE_TABLE() { CloseTable(); }
inline void GO_TOP() { GoToFirstRecord(); }
inline Value FIELD_GET(std::string_view name) { return FieldValue(name); }
inline void FIELD_PUT(std::string_view name, const Value& value) { PutField(name, value); }
inline bool LOCK_RECORD() { return LockCurrentRecord(); }
inline bool LOCK_FILE() { return LockWholeFile(); }
inline std::string AREA_ALIAS() { return CurrentAlias(); }
inline void OPEN_TABLE_READ_ONLY(std::string_view file, std::string_view alias) {
  OpenTableReadOnly(file, alias);
}
inline void CREATE_TABLE(std::string_view file, const std::vector<FieldRow>& rows) {
  CreateTable(file, rows);
}
inline void CREATE_STRUCTURE_TABLE(std::string_view file) { CreateStructureTable(file); }
inline bool NET_ERROR() { return NetError(); }
inline void GO_TO(long long record) { GoToRecord(record); }
inline void SKIP(long long count = 1) { SkipRecords(count); }
inline bool AT_EOF() { return AtEndOfFile(); }
inline long long RECORD_NO() { return RecordNumber(); }
inline long long RECORD_COUNT() { return CountRecords(); }
inline bool IS_DELETED() { return IsDeleted(); }
inline int FIELD_POS(std::string_view name) { return FieldPosition(name); }
inline void UNLOCK_ALL() { ReleaseAllLocks(); }
inline void APPEND_BLANK() { AppendBlankRecord(); }
inline void APPEND_BLANK_KEEPING_LOCKS() { AppendBlankRecordKeepingLocks(); }
inline void APPEND_FROM(std::string_view source) { AppendFrom(source); }

}  // namespace tables
