// The workarea table behind tables.h: which workarea is current and which table each one holds.
// Private to the table layer; other layers use the operations of tables.h.
#pragma once

#include <string_view>

#include "tables/table_file.h"

namespace tables {

// The current workarea's table, or nullptr.
TableFile* CurrentTable();
// The current workarea's table; when it is free, raises "Workarea not in use" for the operation
// and returns nullptr.
TableFile* RequireTable(std::string_view operation);
// Opens into the current workarea (closing what it holds); false when nothing was opened.
bool OpenInCurrentArea(std::string_view file, std::string_view alias, OpenMode mode);
// The name with ".dbf" added when its last path element has no extension.
std::string WithTableExtension(std::string_view file);

}  // namespace tables
