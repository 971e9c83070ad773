// Input fields: defining and displaying them, and the modal read over the field list (GETLIST)
// that edits them key by key, leaves them through their validity conditions and moves between
// them.
#include <algorithm>
#include <climits>
#include <cmath>

#include "console/console.h"
#include "console/console_state.h"
#include "console/field_editor.h"
#include "console/input_field.h"
#include "console/keys.h"

namespace console {
namespace {

// What a key asks of the read, beyond editing the active field.
enum class Move { kNone, kPrevious, kNext, kEnter, kEndRead, kFirst, kEscape };

// Refills the edit buffer from the variable, dropping edits not yet stored; TryLeave therefore
// stores a changed buffer first.
void LoadFromVariable(Field& field) {
  if (field.is_number) {
    field.editor.LoadNumber(field.binding.get_number());
  } else {
    field.editor.LoadText(field.binding.get_text());
  }
}

void StoreToVariable(Field& field) {
  if (field.is_number) {
    field.binding.set_number(field.editor.NumberValue());
  } else {
    field.binding.set_text(field.editor.TextValue());
  }
}

// Puts back the value Activate recorded, in the variable alone; the buffer keeps showing the edits
// until the caller runs LoadFromVariable.
void RestoreStartingValue(Field& field) {
  if (field.is_number) {
    field.binding.set_number(field.start_number);
  } else {
    field.binding.set_text(field.start_text);
  }
}

// The colour follows is_active, so callers set or clear that flag before drawing.
void DrawField(const Field& field) {
  PutText(field.row, field.column, field.editor.Display(),
          field.is_active ? field.active : field.inactive);
}

void PlaceEditCursor(const Field& field) {
  SetCursorPos(field.row, field.column + field.editor.DisplayColumn());
}

// Three blanks wipe an earlier "Ins". The cursor position is noted first and set back, so the mark
// at row 0, column 60 leaves the edit position alone.
void DrawScoreboard() {
  const int row = CursorRow();
  const int column = CursorColumn();
  const ConsoleState& state = State();
  PutText(0, 60, state.insert_mode ? "Ins" : "   ", state.colors.slots[kStandard]);
  SetCursorPos(row, column);
}

// ApplyKey edits the buffer and reports a move, TryLeave stores and validates, and SwitchTo
// carries the move out. The list must hold at least one field, since Run activates field 0 at
// once. A validity condition must not discard the fields: TryLeave and Run go on using their
// reference after it returns.
class ModalRead {
 public:
  explicit ModalRead(std::vector<std::unique_ptr<Field>>& fields) : fields_(fields) {}

  bool Run() {
    Activate(*fields_[0]);
    const int shown_state = CursorStateWhileWaiting();
    while (true) {
      Field& field = *fields_[index_];
      PlaceEditCursor(field);
      SetCursorState(shown_state);
      const int key = WaitKey(0);
      SetCursorState(0);
      const Move move = ApplyKey(field, key);
      if (move == Move::kNone) {
        DrawField(field);
        continue;
      }
      // Esc skips the validity condition and undoes this field alone, including a value stored by
      // a refused attempt to leave. Fields left earlier keep their new values, and the result
      // still reports them.
      if (move == Move::kEscape) {
        RestoreStartingValue(field);
        field.is_active = false;
        LoadFromVariable(field);
        DrawField(field);
        return stored_any_;
      }
      // This runs even when the move leads nowhere, such as Up on the first field: the buffer is
      // stored and checked all the same.
      if (!TryLeave(field)) {
        DrawField(field);
        continue;
      }
      // Taken after the validity condition has run, so a field it defined is counted.
      const size_t last = fields_.size() - 1;
      switch (move) {
        case Move::kPrevious:
          if (index_ > 0) SwitchTo(index_ - 1);
          break;
        case Move::kNext:
          if (index_ < last) SwitchTo(index_ + 1);
          break;
        case Move::kFirst:
          if (index_ > 0) SwitchTo(0);
          break;
        case Move::kEnter:
          if (index_ < last) {
            SwitchTo(index_ + 1);
            break;
          }
          Deactivate(field);
          return stored_any_;
        default:  // kEndRead
          Deactivate(field);
          return stored_any_;
      }
      // Matters when the index stayed the same: TryLeave has reloaded the buffer, and the screen
      // must follow it.
      DrawField(*fields_[index_]);
    }
  }

  void set_remembered_cursor(int state) { remembered_cursor_ = state; }

 private:
  // A cursor that was hidden before the read (0) is shown as 1 here, or the user could not see
  // where typing goes.
  int CursorStateWhileWaiting() const { return remembered_cursor_ == 0 ? 1 : remembered_cursor_; }

  // The starting value is taken before editing begins; Esc and Ctrl+U return to it. Coming back to
  // a field records a new one, so an earlier visit cannot be undone.
  void Activate(Field& field) {
    field.start_number = field.is_number ? field.binding.get_number() : 0;
    field.start_text = field.is_number ? std::string() : field.binding.get_text();
    LoadFromVariable(field);
    field.changed = false;
    field.edited = false;
    field.clear_on_first_key = field.is_number;
    field.invalid = false;
    field.is_active = true;
    DrawField(field);
    PlaceEditCursor(field);
    DrawScoreboard();
  }

  void Deactivate(Field& field) {
    // The value is stored once more as the variable holds it: the buffer may show a value too
    // wide for the template as stars, which must not be read back.
    if (field.edited) {
      if (field.is_number) {
        field.binding.set_number(field.binding.get_number());
      } else {
        field.binding.set_text(field.binding.get_text());
      }
    }
    field.is_active = false;
    DrawField(field);
  }

  void SwitchTo(size_t index) {
    Deactivate(*fields_[index_]);
    index_ = index;
    Activate(*fields_[index_]);
  }

  // Stores a changed buffer and asks the validity condition; false keeps the field active.
  bool TryLeave(Field& field) {
    // Clearing changed keeps a second attempt from storing the same buffer again; edited stays set
    // for Deactivate.
    if (field.changed) {
      StoreToVariable(field);
      field.changed = false;
      stored_any_ = true;
    }
    // Reading back shows what the binding kept: 2.6 stored through Bind(int&) returns as 3.
    LoadFromVariable(field);
    if (!field.valid) return true;
    SetCursorPos(field.row, field.column + field.editor.width());
    const bool valid = field.valid();
    SetCursorPos(field.row, field.column);
    LoadFromVariable(field);  // the condition may have changed the variable
    // The mark outlasts cursor keys. The next accepted character first deletes from the cursor to
    // the end, so a refused value is replaced rather than mixed with the new one.
    if (!valid) field.invalid = true;
    return valid;
  }

  // A key that changed nothing must not clear the flags, as earlier edits may still wait to be
  // stored.
  void MarkChanged(Field& field, bool changed) {
    if (!changed) return;
    field.changed = true;
    field.edited = true;
  }

  // A character that fills the field counts as Enter, so typing runs on into the next field, and
  // on the last field it ends the read if the value is accepted.
  Move TypeCharacter(Field& field, int key) {
    FieldEditor& editor = field.editor;
    if (!editor.CanType(key)) return Move::kNone;
    if (field.invalid) {
      MarkChanged(field, editor.DeleteToEnd());
      field.invalid = false;
    }
    // Typing at the first position of a freshly activated number replaces the old number instead
    // of editing its digits.
    if (field.is_number && field.clear_on_first_key && editor.AtFirst()) {
      editor.Blank();
      field.clear_on_first_key = false;
    }
    const FieldEditor::Typed typed = editor.Type(key, State().insert_mode);
    MarkChanged(field, true);
    return typed == FieldEditor::Typed::kFull ? Move::kEnter : Move::kNone;
  }

  // Keys that leave the field are only reported here; Run decides whether the move happens. Keys
  // that stay return kNone, after which Run redraws the field.
  Move ApplyKey(Field& field, int key) {
    FieldEditor& editor = field.editor;
    switch (key) {
      case key::kUp:
      case key::kShiftTab:
        return Move::kPrevious;
      case key::kDown:
      case key::kTab:
        return Move::kNext;
      case key::kEnter:
        return Move::kEnter;
      case key::kPgUp:
      case key::kPgDn:
      case key::kCtrlW:
        return Move::kEndRead;
      case key::kCtrlHome:
        return Move::kFirst;
      case key::kEsc:
        return Move::kEscape;
      case key::kIns:
        State().insert_mode = !State().insert_mode;
        DrawScoreboard();
        return Move::kNone;
      case key::kCtrlU:
        // The variable goes back first because the buffer is loaded from it. With both equal
        // again, nothing is left to store.
        RestoreStartingValue(field);
        LoadFromVariable(field);
        field.changed = false;
        field.invalid = false;
        return Move::kNone;
      default:
        break;
    }
    // Ctrl+Backspace is 127, inside the character range, and would be typed as text without this
    // exception. Shift+Tab, 271, lies outside it.
    if (key >= 32 && key <= 255 && key != key::kCtrlBackspace) return TypeCharacter(field, key);
    bool changed = false;
    switch (key) {
      case key::kLeft:
        editor.Left();
        break;
      case key::kRight:
        editor.Right();
        break;
      case key::kHome:
        editor.Home();
        break;
      case key::kEnd:
        editor.End();
        break;
      case key::kCtrlLeft:
        editor.WordLeft();
        break;
      case key::kCtrlRight:
        editor.WordRight();
        break;
      case key::kBackspace:
        changed = editor.Backspace();
        break;
      case key::kDel:
        changed = editor.Delete();
        break;
      case key::kCtrlT:
        changed = editor.DeleteWordRight();
        break;
      case key::kCtrlY:
        changed = editor.DeleteToEnd();
        break;
      case key::kCtrlBackspace:
        changed = editor.DeleteWordLeft();
        break;
      default:
        return Move::kNone;  // a key without meaning here
    }
    // Once the user has moved or deleted within a number, typing edits it and no longer blanks it.
    // Unknown keys return earlier and leave the flag as it was.
    field.clear_on_first_key = false;
    MarkChanged(field, changed);
    return Move::kNone;
  }

  std::vector<std::unique_ptr<Field>>& fields_;
  size_t index_ = 0;
  int remembered_cursor_ = 0;
  bool stored_any_ = false;
};

}  // namespace

// The lambdas hold a reference, so the variable must outlive the binding and the field that owns
// it.
Binding Bind(int& variable) {
  Binding binding;
  binding.is_number = true;
  binding.get_number = [&variable] { return static_cast<double>(variable); };
  binding.set_number = [&variable](double value) {
    const double rounded = std::isfinite(value) ? std::round(value) : 0;
    // Converting a double outside the range of int is undefined, hence the clamp before the cast:
    // 3e9 becomes INT_MAX. Halves round away from zero, -2.5 to -3, and NaN or infinity gives 0.
    variable = static_cast<int>(
        std::clamp(rounded, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
  };
  return binding;
}

Binding Bind(std::string& variable) {
  Binding binding;
  binding.get_text = [&variable] { return variable; };
  binding.set_text = [&variable](const std::string& value) { variable = value; };
  return binding;
}

// Position and colours are copied from the current cursor and colour slots, so later changes to
// those leave the field alone. Nothing is drawn until DisplayField or a read.
Field& DefineField(Binding binding, std::string_view name, std::string_view picture,
                   std::function<bool()> valid) {
  ConsoleState& state = State();
  auto field = std::make_unique<Field>();
  field->row = state.screen.cursor_row;
  field->column = state.screen.cursor_column;
  field->binding = std::move(binding);
  field->name = std::string(name);
  field->picture = std::string(picture);
  field->valid = std::move(valid);
  field->inactive = state.colors.slots[kUnselected];
  field->active = state.colors.slots[kEnhanced];
  field->is_number = field->binding.is_number;
  // A text field's width comes from the length its variable has now; a number passes 0.
  const size_t width = field->is_number ? 0 : field->binding.get_text().size();
  field->editor = FieldEditor(field->picture, field->is_number, width);
  LoadFromVariable(*field);
  state.fields.push_back(std::move(field));
  // The Field lives on the heap, so this reference survives further growth of the list and ends
  // with DiscardFields.
  return *state.fields.back();
}

// An active field is drawn from its buffer; reloading it would lose edits not yet stored.
void DisplayField(Field& field) {
  if (!field.is_active) LoadFromVariable(field);
  DrawField(field);
}

// True means some changed buffer was stored, even if Esc ended the read later. The fields stay
// defined afterwards. The cursor ends on the last row but one, row 23 of 25.
bool ReadFields() {
  ConsoleState& state = State();
  const int last_but_one_row = state.screen.rows() - 2;
  if (state.fields.empty()) {
    SetCursorPos(last_but_one_row, 0);
    return false;
  }
  const int remembered = SetCursorState(0);
  // The destructor brings the earlier cursor state back on every way out, including an exception
  // from a validity condition.
  struct CursorRestore {
    int state;
    ~CursorRestore() { SetCursorState(state); }
  } restore{remembered};
  ModalRead read(state.fields);
  read.set_remembered_cursor(remembered);
  const bool stored = read.Run();
  SetCursorPos(last_but_one_row, 0);
  return stored;
}

void DiscardFields() { State().fields.clear(); }

size_t FieldCount() { return State().fields.size(); }

}  // namespace console
