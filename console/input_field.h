// One input field of the field list (GETLIST): where it stands, what it edits, its template,
// validity condition and colours, and while it is active its edit state. Fields are created by
// DefineField and owned by the console's field list until DiscardFields.
#pragma once

#include <functional>
#include <string>

#include "console/console.h"
#include "console/field_editor.h"
#include "console/screen.h"

namespace console {

struct Field {
  int row = 0;
  int column = 0;
  Binding binding;
  std::string name;
  std::string picture;
  std::function<bool()> valid;
  Attr inactive;  // the unselected colour when the field was defined
  Attr active;    // the enhanced colour when the field was defined
  bool is_number = false;

  // Edit state, meaningful while the field is active.
  bool is_active = false;
  FieldEditor editor;
  double start_number = 0;
  std::string start_text;
  bool changed = false;  // the buffer differs from what the variable last received
  bool edited = false;   // the buffer was changed at any time while active
  bool clear_on_first_key = false;
  bool invalid = false;
};

}  // namespace console
