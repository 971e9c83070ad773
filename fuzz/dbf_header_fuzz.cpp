// Any bytes as the start of a table file: the header parser either reports a fault or gives a
// field list that lies inside the record, and decoding a record of that layout stays inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tables/dbf_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace dbf = tables::dbf;
  std::span<const uint8_t> bytes(data, size);
  dbf::ParseResult parsed = dbf::ParseHeader(bytes);
  if (parsed.fault != dbf::ParseFault::kNone) return 0;
  const dbf::Header& header = parsed.header;
  if (header.fields.empty() || header.record_length <= 0) std::abort();
  // The record comes from the bytes after the header where there are any, blanks otherwise; it is
  // a buffer of exactly one record length, so ASan catches any decode that strays past it.
  std::vector<uint8_t> record(static_cast<size_t>(header.record_length), ' ');
  for (size_t i = 0; i < record.size(); ++i) {
    size_t at = static_cast<size_t>(header.header_length) + i;
    if (at < size) record[i] = data[at];
  }
  for (const dbf::FieldDef& field : header.fields) {
    if (field.offset < 1 || field.width < 0 || field.offset + field.width > header.record_length) {
      std::abort();
    }
    dbf::DecodeField(field, record.data() + field.offset);
  }
  return 0;
}
