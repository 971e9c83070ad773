// Any text read as a structure descriptor ends, gives rows of four values of the kinds the table
// layer expects, and the table layer's field-list check takes those rows without failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tables/dbf_format.h"
#include "tables/structure_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const tables::StructureDescriptor parsed = tables::ParseStructureDescriptor(text);
  if (parsed.table.size() > text.size()) std::abort();
  for (const tables::dbf::FieldRow& row : parsed.rows) {
    if (row.size() != 4 || !row[0].is_text() || !row[1].is_text() || !row[2].is_number() ||
        !row[3].is_number() || row[2].number() < 0 || row[3].number() < 0) {
      std::abort();
    }
  }
  tables::dbf::BuildFieldList(parsed.rows);
  return 0;
}
