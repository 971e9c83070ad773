// The workarea table behind tables.h: which workarea is current and which table each one holds.
// Private to the table layer; other layers use the operations of tables.h.
#pragma once

#include <string_view>
#include <vector>

#include "tables/table_file.h"
#include "tables/tables.h"

namespace tables {

// The current workarea's table, or nullptr.
TableFile* CurrentTable();
// The current workarea's table; when it is free, raises "Workarea not in use" for the operation
// and returns nullptr.
TableFile* RequireTable(std::string_view operation);
// Opens into the current workarea (closing what it holds); false when nothing was opened.
bool OpenInCurrentArea(std::string_view file, std::string_view alias, OpenMode mode);
// Whether the last open failed because another open held the table in a mode that excludes it
// (a sharing violation), as opposed to any other fault.
bool LastOpenRefusedBySharing();
// CreateTable with a choice of what happens to a file that stands under the name.
bool CreateTableFile(std::string_view file, const std::vector<FieldRow>& rows,
                     CreateMode mode = CreateMode::kReplace);
// Creates a structure table where no file of the name stands and leaves it open exclusively in
// the current workarea (closing what it held) under the alias, with no moment in between when
// another station could take or remove it. False when nothing was opened: *name_taken tells that
// a file of the name stood there.
bool CreateNewStructureTable(std::string_view file, std::string_view alias, bool* name_taken);
// The name with ".dbf" added when its last path element has no extension.
std::string WithTableExtension(std::string_view file);

}  // namespace tables
