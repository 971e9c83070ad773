// The edit buffer of one input field and its template. The template's editable positions
// ("9", "#", "A", "N", "X", "!") hold the characters being edited; every other template character
// is shown as it is and cannot be edited ("." marks the decimal position of a number). The edit
// position counts editable positions only. The modal read (input_fields.cpp) drives this class
// key by key; it knows nothing about the screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace console {

class FieldEditor {
 public:
  enum class Typed { kRefused, kAccepted, kFull };

  FieldEditor() : FieldEditor("X", false, 1) {}
  // An empty template edits a text as wide as its value (value_width) or a 10-digit number.
  FieldEditor(std::string_view picture, bool is_number, size_t value_width);

  void LoadNumber(double value);
  void LoadText(std::string_view value);
  // A number field reads its digits back ("-" anywhere makes it negative); a text field gives its
  // editable characters, blanks included.
  double NumberValue() const;
  std::string TextValue() const;

  // The field as shown: template literals and the editable characters.
  std::string Display() const;
  int width() const { return static_cast<int>(picture_.size()); }
  int position() const { return position_; }
  // Where the edit position stands, in columns from the field's first column.
  int DisplayColumn() const { return offsets_.empty() ? 0 : offsets_[position_]; }
  bool AtFirst() const { return position_ == 0; }

  void Left();
  void Right();
  void Home() { position_ = 0; }
  void End();
  // Words are runs of non-blank characters. WordLeft goes to the start of the word the position
  // is inside (or of the word before); WordRight to the start of the next word, or as End when
  // none follows. DeleteWordRight removes the rest of the word and the blanks after it;
  // DeleteWordLeft removes what WordLeft passes over.
  void WordLeft();
  void WordRight();
  // Deletions return whether the buffer changed.
  bool Backspace();
  bool Delete();
  bool DeleteWordRight();
  bool DeleteToEnd();
  bool DeleteWordLeft();
  void Blank();

  // Whether a character key would be taken at the edit position.
  bool CanType(int key) const;
  // A character key at the edit position. Full means it went into the last position. In a number
  // field "." or "," moves to the decimal position (refused without one).
  Typed Type(int key, bool insert);

 private:
  int LastPosition() const { return static_cast<int>(slots_.size()) - 1; }
  int PreviousWordStart() const;
  bool Erase(int at, int count);
  bool Accepts(char picture, unsigned char c) const;

  std::string picture_;
  bool is_number_;
  std::string slots_;         // the editable characters
  std::vector<int> offsets_;  // column of each editable character within the field
  std::string slot_picture_;  // the template character of each editable position
  int decimals_ = 0;          // editable positions after the decimal point
  int decimal_slot_ = -1;     // first editable position after the decimal point, -1 without one
  int position_ = 0;
};

}  // namespace console
