#include <cstdio>
#include <string>

#include "platform/files.h"
#include "scalecfg/scalecfg.h"
#include "stations/libramat.h"
#include "tables/net_use.h"
#include "tables/tables.h"

namespace scalecfg {
namespace {

using stations::kParamAlias;
using stations::kParamArea;
using stations::kParamFile;
using stations::kParamTable;
using stations::kPortField;
using stations::kSpeedField;

void CloseParamTable() {
  tables::SELECT_AREA(kParamArea);
  tables::CLOSE_TABLE();
}

// Opens the table and stands on its record; the exit code, or 0.
int OpenParamTable() {
  // scaletest makes or rebuilds the table at its start; a missing or empty one is not this
  // program's to make.
  if (platform::KindOf(kParamFile) != platform::FileKind::kRegular) {
    PrintError("no libramat.dbf here (scaletest makes it at its first start in this folder)");
    return kTableProblemExit;
  }
  tables::SELECT_AREA(kParamArea);
  if (!tables::OpenSharedRetrying(kParamTable, kParamAlias, 1)) {
    PrintError("libramat.dbf cannot be opened");
    CloseParamTable();
    return kTableProblemExit;
  }
  if (tables::FIELD_POS(kPortField) == 0 || tables::FIELD_POS(kSpeedField) == 0) {
    PrintError("libramat.dbf has an older structure (scaletest rebuilds it at its start)");
    CloseParamTable();
    return kTableProblemExit;
  }
  tables::GO_TOP();
  if (tables::AT_EOF()) {
    PrintError("libramat.dbf holds no record (scaletest adds it at its start)");
    CloseParamTable();
    return kTableProblemExit;
  }
  return kDoneExit;
}

long long Field(std::string_view name) { return tables::FIELD_GET(name).AsInteger(); }

}  // namespace

int PortParameters(const Request& request, bool* table_error) {
  if (int code = OpenParamTable()) return code;
  if (request.port || request.speed) {
    // Read again once the lock is granted: only the values given change, so what another station
    // stored meanwhile in the other field stays.
    if (!tables::REC_LOCK(request.wait_seconds)) {
      CloseParamTable();
      PrintError("another station holds the record of libramat.dbf; nothing is changed");
      return kRecordLockedExit;
    }
    if (request.port) tables::FIELD_PUT(kPortField, tables::Value(*request.port));
    if (request.speed) tables::FIELD_PUT(kSpeedField, tables::Value(*request.speed));
    tables::UNLOCK_ALL();
  }
  const long long port = Field(kPortField);
  const long long speed = Field(kSpeedField);
  CloseParamTable();
  if (*table_error) return kTableProblemExit;
  std::printf("port=%lld\nspeed=%lld\n", port, speed);
  return kDoneExit;
}

}  // namespace scalecfg
