// Workareas, opening, creating and closing, positioning and fields (tables.h).
#include "tables/workareas.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ascii.h"
#include "platform/file_name.h"
#include "platform/process_state.h"
#include "tables/table_errors.h"
#include "tables/tables.h"

namespace tables {
namespace {

// The alias is stored as NormalizeAlias returns it, which lets WorkareaOf find it by plain
// comparison.
struct Workarea {
  std::string alias;
  std::unique_ptr<TableFile> table;
};

// The state shared by all functions here. An area without an entry in the map is free, so closing
// a table means erasing its entry, and current may name a free area.
struct Registry {
  std::map<int, Workarea> open;  // only workareas that hold a table
  int current = 1;
  bool net_error = false;
  bool open_refused_by_sharing = false;  // the last open's last attempt

  // The owner going (a test's reset): a table left broken must not open an error dialog that
  // nobody answers while it is closed.
  ~Registry() {
    ErrorHandler previous =
        SetErrorHandler([](const ErrorRecord&) { return ErrorAnswer::kDefault; });
    // Cleared by hand because members are destroyed only after the destructor body, when the
    // previous handler would already be back in place.
    open.clear();
    SetErrorHandler(std::move(previous));
  }
};

const platform::StatePiece<Registry> kRegistry(platform::StateLayer::kTables);

Registry& GetRegistry() { return kRegistry.Get(); }

using platform::ascii::IsDigit;
using platform::ascii::IsLetter;

// Leading blanks skipped, a blank ends it, upper case; nullopt when it breaks the syntax.
std::optional<std::string> NormalizeAlias(std::string_view text) {
  // For example "  par1 x" gives "PAR1", while "1par", "a-b" and a text of blanks only give
  // nullopt.
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::string alias;
  for (; i < text.size() && text[i] != ' '; ++i) alias += platform::ascii::ToUpper(text[i]);
  if (alias.empty() || !(IsLetter(alias[0]) || alias[0] == '_')) return std::nullopt;
  for (char c : alias) {
    if (!(IsLetter(c) || IsDigit(c) || c == '_')) return std::nullopt;
  }
  return alias;
}

// Both slash styles separate path elements. The result points into the caller's text, so it must
// not outlive it.
std::string_view LastPathElement(std::string_view file) {
  const size_t slash = file.find_last_of("\\/");
  return slash == std::string_view::npos ? file : file.substr(slash + 1);
}

// Cuts at the last dot only: "dir/par.dbf" gives "par", but "a.b.dbf" gives "a.b", which
// NormalizeAlias then refuses as an alias because of the dot.
std::string BaseName(std::string_view file) {
  std::string_view base = LastPathElement(file);
  const size_t dot = base.find_last_of('.');
  return std::string(dot == std::string_view::npos ? base : base.substr(0, dot));
}

// Closing a free area does nothing, so callers need not check first. The current area number stays
// as it is.
void CloseArea(int area) {
  Registry& registry = GetRegistry();
  auto entry = registry.open.find(area);
  if (entry == registry.open.end()) return;
  // Taken out first: a fault raised while closing must not find the table half closed.
  std::unique_ptr<TableFile> table = std::move(entry->second.table);
  registry.open.erase(entry);
  table->Close();
}

// The field list of the rows; nullopt (the error raised) when they make none.
std::optional<std::vector<dbf::FieldDef>> FieldsOf(const std::string& name,
                                                   const std::vector<FieldRow>& rows) {
  dbf::FieldListResult list = dbf::BuildFieldList(rows);
  if (list.fault == dbf::FieldListFault::kMalformedRow) {
    RaiseTableError(error_code::kArgument, "Argument error", "CREATE_TABLE", {});
    return std::nullopt;
  }
  if (list.fault == dbf::FieldListFault::kRejected) {
    RaiseTableError(error_code::kCreate, "Create error", platform::ApplyFileNameRule(name), {});
    return std::nullopt;
  }
  return std::move(list.fields);
}

// A structure table describes one field per record: its name, type, length and decimals.
const std::vector<FieldRow>& StructureRows() {
  static const std::vector<FieldRow> rows = {{"FIELD_NAME", "C", 10, 0},
                                             {"FIELD_TYPE", "C", 1, 0},
                                             {"FIELD_LEN", "N", 3, 0},
                                             {"FIELD_DEC", "N", 3, 0}};
  return rows;
}

}  // namespace

// Bad rows end the call before TableFile::Create runs, so a file already standing under the name
// is not touched by them.
bool CreateTableFile(std::string_view file, const std::vector<FieldRow>& rows, CreateMode mode) {
  SetNetError(false);
  const std::string name = WithTableExtension(file);
  const std::optional<std::vector<dbf::FieldDef>> fields = FieldsOf(name, rows);
  return fields && TableFile::Create(name, *fields, mode);
}

bool CreateNewStructureTable(std::string_view file, std::string_view alias, bool* name_taken) {
  *name_taken = false;
  // Closed before the alias check, so the new table may take over the alias of the one it
  // replaces. The price is that a later failure leaves the workarea free.
  CloseTable();
  SetNetError(false);
  const std::string name = WithTableExtension(file);
  const std::optional<std::string> normalized = NormalizeAlias(alias);
  // An alias that breaks the syntax raises the same error as one already taken, unlike in
  // OpenInCurrentArea, which tells the two apart.
  if (!normalized || WorkareaOf(*normalized) != 0) {
    RaiseTableError(error_code::kAliasInUse, "Alias already in use", alias, {false, true});
    return false;
  }
  const std::optional<std::vector<dbf::FieldDef>> fields = FieldsOf(name, StructureRows());
  if (!fields) return false;
  std::unique_ptr<TableFile> table = TableFile::CreateNew(name, *fields, name_taken);
  if (!table) return false;
  Registry& registry = GetRegistry();
  // The area is entered only once the table exists, which keeps the rule that no entry holds a
  // null table.
  registry.open[registry.current] = Workarea{*normalized, std::move(table)};
  return true;
}

std::string WithTableExtension(std::string_view file) {
  std::string name(file);
  // Looks at the last path element alone, so a dot in a folder name does not count: "data.old/par"
  // becomes "data.old/par.dbf", while "par.txt" and "par." stay unchanged.
  if (LastPathElement(file).find('.') == std::string_view::npos) name += ".dbf";
  return name;
}

TableFile* CurrentTable() {
  Registry& registry = GetRegistry();
  auto entry = registry.open.find(registry.current);
  return entry == registry.open.end() ? nullptr : entry->second.table.get();
}

TableFile* RequireTable(std::string_view operation) {
  TableFile* table = CurrentTable();
  if (table == nullptr) {
    RaiseTableError(error_code::kNotInUse, "Workarea not in use", operation, {false, true});
  }
  return table;
}

// Both flags are reset first, so afterwards they speak of this open and not of an earlier one.
// Alias faults raise an error and leave the net error false; only a failed TableFile::Open sets
// it.
bool OpenInCurrentArea(std::string_view file, std::string_view alias, OpenMode mode) {
  SetNetError(false);
  GetRegistry().open_refused_by_sharing = false;
  // Must come before the alias check: reopening a table in its own workarea would otherwise
  // collide with its own alias.
  CloseTable();
  const std::string name = WithTableExtension(file);
  // An alias of blanks counts as not given, and the file name without path and extension takes its
  // place.
  const bool alias_given = alias.find_first_not_of(' ') != std::string_view::npos;
  // The temporary from BaseName lives until the end of this statement, which is enough because
  // NormalizeAlias returns a string of its own.
  std::optional<std::string> normalized =
      NormalizeAlias(alias_given ? alias : std::string_view(BaseName(name)));
  if (!normalized) {
    RaiseTableError(error_code::kIllegalAlias, "Illegal characters in alias",
                    alias_given ? alias : BaseName(name), {false, true});
    return false;
  }
  if (WorkareaOf(*normalized) != 0) {
    RaiseTableError(error_code::kAliasInUse, "Alias already in use", *normalized, {false, true});
    return false;
  }
  std::unique_ptr<TableFile> table =
      TableFile::Open(name, mode, &GetRegistry().open_refused_by_sharing);
  if (!table) {
    SetNetError(true);
    return false;
  }
  Registry& registry = GetRegistry();
  registry.open[registry.current] = Workarea{*normalized, std::move(table)};
  return true;
}

// A number outside 1 to kMaxWorkarea, such as 0, selects the lowest free workarea instead of
// failing.
void SelectWorkarea(long long area) {
  Registry& registry = GetRegistry();
  if (area >= 1 && area <= kMaxWorkarea) {
    registry.current = static_cast<int>(area);
    return;
  }
  int free_area = 1;
  // The map runs in ascending order, so the first number that differs from the count marks a gap:
  // with 1, 2 and 4 open, the loop stops at 4 and free_area is 3.
  for (const auto& [number, workarea] : registry.open) {
    if (number != free_area) break;
    ++free_area;
  }
  // With every workarea taken the count ends one past the maximum; the cap then selects the last
  // one, which still holds its table.
  registry.current = std::min(free_area, kMaxWorkarea);
}

int CurrentWorkarea() { return GetRegistry().current; }

bool WorkareaInUse() { return CurrentTable() != nullptr; }

// 0 means that no open table has the alias, or that the text is no valid alias at all; real
// workareas start at 1.
int WorkareaOf(std::string_view alias) {
  std::optional<std::string> wanted = NormalizeAlias(alias);
  if (!wanted) return 0;
  for (const auto& [number, workarea] : GetRegistry().open) {
    if (workarea.alias == *wanted) return number;
  }
  return 0;
}

std::string CurrentAlias() {
  Registry& registry = GetRegistry();
  auto entry = registry.open.find(registry.current);
  return entry == registry.open.end() ? std::string() : entry->second.alias;
}

void CloseAllTables() {
  // CloseArea erases its entry before it closes the table, so each round shortens the map and the
  // loop ends. The first entry is looked up anew each time because the erased iterator is no
  // longer valid.
  Registry& registry = GetRegistry();
  while (!registry.open.empty()) CloseArea(registry.open.begin()->first);
  registry.current = 1;
}

// The result is dropped here; a caller learns of a failed open from NetError, and of a refused
// alias from the raised error.
void OpenTable(std::string_view file, std::string_view alias, bool shared) {
  OpenInCurrentArea(file, alias, shared ? OpenMode::kShared : OpenMode::kExclusive);
}

void OpenTableReadOnly(std::string_view file, std::string_view alias) {
  OpenInCurrentArea(file, alias, OpenMode::kReadOnly);
}

void CloseTable() { CloseArea(GetRegistry().current); }

void CreateTable(std::string_view file, const std::vector<FieldRow>& rows) {
  CreateTableFile(file, rows);
}

// Works in two steps, create and then open, with the alias taken from the file name. The current
// table is closed first, even when the create then fails.
void CreateStructureTable(std::string_view file) {
  CloseTable();
  if (!CreateTableFile(file, StructureRows())) return;
  OpenInCurrentArea(file, "", OpenMode::kExclusive);
}

bool NetError() { return GetRegistry().net_error; }

bool LastOpenRefusedBySharing() { return GetRegistry().open_refused_by_sharing; }

void SetNetError(bool value) { GetRegistry().net_error = value; }

void GoToFirstRecord() {
  if (TableFile* table = RequireTable("GO_TOP")) table->GoTo(1);
}

void GoToRecord(long long record) {
  if (TableFile* table = RequireTable("GO_TO")) table->GoTo(record);
}

void SkipRecords(long long count) {
  if (TableFile* table = RequireTable("SKIP")) table->Skip(count);
}

// A free workarea counts as being at the end, so a loop that runs until the end of the file stops
// at once. Like the other queries below, this raises no error, whereas the moves above do.
bool AtEndOfFile() {
  TableFile* table = CurrentTable();
  return table == nullptr || table->at_eof();
}

long long RecordNumber() {
  TableFile* table = CurrentTable();
  return table == nullptr ? 0 : table->record_no();
}

long long CountRecords() {
  TableFile* table = CurrentTable();
  return table == nullptr ? 0 : table->RecordCount();
}

bool IsDeleted() {
  TableFile* table = CurrentTable();
  return table != nullptr && table->Deleted();
}

// Turns the index counted from 0 into a position counted from 1, so an index of -1 for an unknown
// name comes out as 0.
int FieldPosition(std::string_view name) {
  TableFile* table = CurrentTable();
  return table == nullptr ? 0 : table->FieldIndex(name) + 1;
}

// Nil comes back both for a free workarea and for an unknown field, after an error that differs:
// "Workarea not in use" or "Argument error" with the field's name.
Value FieldValue(std::string_view name) {
  TableFile* table = RequireTable("FIELD_GET");
  if (table == nullptr) return Value();
  const int index = table->FieldIndex(name);
  if (index < 0) {
    RaiseTableError(error_code::kArgument, "Argument error", "FIELD_GET " + std::string(name),
                    {false, true});
    return Value();
  }
  return table->Get(index);
}

// On a free workarea or an unknown field the value is dropped after the error is raised, and the
// table stays unchanged.
void PutField(std::string_view name, const Value& value) {
  TableFile* table = RequireTable("FIELD_PUT");
  if (table == nullptr) return;
  const int index = table->FieldIndex(name);
  if (index < 0) {
    RaiseTableError(error_code::kArgument, "Argument error", "FIELD_PUT " + std::string(name),
                    {false, true});
    return;
  }
  table->Put(index, value);
}

}  // namespace tables
