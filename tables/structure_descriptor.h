// The structure descriptor of the table builder: one text with the table name and, per field,
// name, type, width and decimals, all separated by commas, as
// "libramat,COM1      ,N,  1,  0,PREDKOSC1 ,N,  5,  0,X_X       ,C,  1,  0". Reading it is a
// pure function of the text, so it can be fuzzed; the table layer checks the rows it gives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tables/dbf_format.h"

namespace tables {

// A descriptor split into the table name (everything before the first comma) and the field rows.
struct StructureDescriptor {
  std::string table;
  std::vector<dbf::FieldRow> rows;  // {name, type, width, decimals}, in descriptor order
};

// Reads a descriptor; a pure function of the text that accepts any input. A group that ends
// early keeps what it has: "t,A,N,5" gives A N with width 0 and decimals 5. A descriptor without
// a comma gives one group with an empty name, which the table layer rejects.
StructureDescriptor ParseStructureDescriptor(std::string_view descriptor);

// The number a width or decimals text begins with: blanks skipped, then digits (no sign); 0 when
// there are none.
long long DescriptorNumber(std::string_view text);

}  // namespace tables
