// Any bytes in a field of any type and size: what a field holds after one write is its canonical
// form, so reading and writing it again changes no byte (a value stored once stays as stored).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tables/dbf_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace dbf = tables::dbf;
  if (size < 3) return 0;
  static const char kTypes[] = {'C', 'N', 'L', 'D'};
  dbf::FieldDef field;
  field.type = kTypes[data[0] % 4];
  field.width = data[1] % 40 + 1;
  field.decimals = field.type == 'N' ? data[2] % field.width : 0;
  if (field.type == 'L') field.width = 1;
  if (field.type == 'D') field.width = 8;
  field.offset = 1;
  std::vector<uint8_t> bytes(static_cast<size_t>(field.width), ' ');
  for (size_t i = 0; i < bytes.size() && 3 + i < size; ++i) bytes[i] = data[3 + i];

  tables::Value first = dbf::DecodeField(field, bytes.data());
  std::vector<uint8_t> written(bytes.size(), 0);
  if (dbf::EncodeField(field, first, written.data()) != dbf::EncodeResult::kOk) return 0;
  tables::Value second = dbf::DecodeField(field, written.data());
  std::vector<uint8_t> rewritten(bytes.size(), 0);
  if (dbf::EncodeField(field, second, rewritten.data()) != dbf::EncodeResult::kOk) std::abort();
  if (rewritten != written) std::abort();
  if (!(dbf::DecodeField(field, rewritten.data()) == second)) std::abort();
  return 0;
}
