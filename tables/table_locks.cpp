// Record and file locks, releasing them, appends and copying another table in (tables.h).
#include <string>
#include <utility>
#include <vector>

#include "platform/file_name.h"
#include "platform/files.h"
#include "tables/table_errors.h"
#include "tables/tables.h"
#include "tables/workareas.h"

namespace tables {
namespace {

void Append(bool release_others, int64_t wait_ms) {
  // Cleared before the attempt, so that a true flag afterwards stems from this append and not from
  // an earlier open.
  SetNetError(false);
  TableFile* table = RequireTable("APPEND_BLANK");
  if (table == nullptr) return;
  if (!table->AppendBlank(release_others, wait_ms)) SetNetError(true);
}

// An alias that no open workarea uses, for the source of AppendFrom.
std::string FreeSourceAlias() {
  // The first free number wins: while _APPEND_SRC1 is open in some workarea, the result is
  // _APPEND_SRC2.
  for (int n = 1;; ++n) {
    std::string alias = "_APPEND_SRC" + std::to_string(n);
    if (WorkareaOf(alias) == 0) return alias;
  }
}

}  // namespace

bool LockCurrentRecord() {
  TableFile* table = RequireTable("LOCK_RECORD");
  return table != nullptr && table->LockRecord();
}

bool LockWholeFile() {
  TableFile* table = RequireTable("LOCK_FILE");
  return table != nullptr && table->LockFile();
}

void ReleaseAllLocks() {
  if (TableFile* table = CurrentTable()) table->UnlockAll();
}

void AppendBlankRecord() { Append(true, platform::kWaitForever); }

void AppendBlankRecordKeepingLocks() { Append(false, platform::kWaitForever); }

void AppendBlankWithin(int64_t wait_ms) { Append(true, wait_ms); }

AppendOutcome AppendBlankIfCountWithin(long long count, int64_t wait_ms) {
  SetNetError(false);
  TableFile* table = RequireTable("APPEND_BLANK");
  if (table == nullptr) {
    SetNetError(true);
    return AppendOutcome::kRefused;
  }
  const AppendOutcome outcome = table->AppendBlankIfCount(count, wait_ms);
  // A changed count leaves the flag clear, so only the returned outcome tells it from a successful
  // append.
  if (outcome == AppendOutcome::kRefused) SetNetError(true);
  return outcome;
}

void AppendFrom(std::string_view source) {
  TableFile* target = RequireTable("APPEND_FROM");
  if (target == nullptr) return;
  const int target_area = CurrentWorkarea();
  // Area 0 selects the lowest free workarea, so opening the source there leaves the target's table
  // open.
  SelectWorkarea(0);
  const int source_area = CurrentWorkarea();
  if (!OpenInCurrentArea(source, FreeSourceAlias(), OpenMode::kReadOnly)) {
    // The target's workarea is made current before raising, so the error handler and the caller
    // both find it selected.
    SelectWorkarea(target_area);
    RaiseTableError(error_code::kOpen, "Open error",
                    platform::ApplyFileNameRule(WithTableExtension(source)), {});
    return;
  }
  TableFile* from = CurrentTable();
  SelectWorkarea(target_area);

  // Source field index -> target field index, for the names both tables have.
  std::vector<std::pair<int, int>> pairs;
  // Matching by name lets the field order differ: source NAME, AGE and target AGE, NAME give the
  // pairs (0,1) and (1,0). Source fields unknown to the target are dropped.
  const std::vector<dbf::FieldDef>& fields = from->header().fields;
  for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
    const int to = target->FieldIndex(fields[i].name);
    if (to >= 0) pairs.emplace_back(i, to);
  }
  from->GoTo(1);
  while (!from->at_eof()) {
    SetNetError(false);
    // Passing false keeps the locks already held, so in a shared target the lock of each copied
    // record adds to them.
    if (!target->AppendBlank(false)) {
      // A refused append into a shared target ends the copy; the error was already raised.
      SetNetError(true);
      break;
    }
    if (from->Deleted()) target->MarkDeleted(true);
    for (const auto& [from_index, to_index] : pairs) target->Put(to_index, from->Get(from_index));
    from->Skip(1);
  }
  // CloseTable acts on the current workarea, so the source's must be selected first. The pointer
  // from must not be used after it.
  SelectWorkarea(source_area);
  CloseTable();
  SelectWorkarea(target_area);
}

}  // namespace tables
