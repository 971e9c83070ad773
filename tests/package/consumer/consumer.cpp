// Uses the installed library as a sibling program would: saves and reads a setting of vat.ini
// through the configuration store, then writes and reads back a record of a table, all in the
// working directory. Prints what it read; the test compares it.
#include <cstdio>
#include <string>

#include "config/config_store.h"
#include "platform/process_state.h"
#include "tables/tables.h"

int main() {
  static platform::ProcessState process_state;

  const config::CfgValue before = config::SETCFGVALUE("COM1_PORT", "4001");
  const config::CfgValue after = config::GETCFGVALUE("COM1_PORT");
  std::printf("COM1_PORT %g -> %g\n", before.number(), after.number());

  tables::CREATE_TABLE("probe", {{"NAME", "C", 8, 0}, {"COUNT", "N", 5, 0}});
  tables::SELECT_AREA(1);
  tables::OPEN_TABLE("probe", "probe", true);
  tables::APPEND_BLANK();
  tables::FIELD_PUT("NAME", tables::Value("scale"));
  tables::FIELD_PUT("COUNT", tables::Value(42));
  tables::CLOSE_TABLE();
  tables::OPEN_TABLE("probe", "probe", true);
  tables::GO_TOP();
  std::printf("probe.dbf %lld record(s): NAME \"%s\" COUNT %lld\n", tables::RECORD_COUNT(),
              tables::FIELD_GET("NAME").text().c_str(), tables::FIELD_GET("COUNT").AsInteger());
  tables::CLOSE_TABLE();
  return 0;
}
