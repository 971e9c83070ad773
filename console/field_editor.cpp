/*
 * Holds the characters typed into a template apart from the literals around them. The constructor
 * gives each editable position an entry in three parallel arrays (character, display column,
 * template character), the loads fill the characters, the keys change them, and Display lays them
 * over the template again. The buffer keeps the length it got at construction: deletions add
 * blanks at the end and an insertion drops the last character. The edit position stays between 0
 * and the last entry, which is why the methods index with it unchecked.
 */
#include "console/field_editor.h"

#include <cmath>
#include <cstdio>

#include "console/codepage.h"
#include "platform/ascii.h"

namespace console {
namespace {

// ASCII only: the edited bytes are OEM characters, whatever locale the process runs in.
using platform::ascii::IsDigit;
using platform::ascii::IsLetter;
using platform::ascii::ToUpper;

// Letters count in either case, so "x" in a template is editable just as "X" is.
bool IsEditable(char picture) {
  switch (ToUpper(static_cast<unsigned char>(picture))) {
    case '9':
    case '#':
    case 'A':
    case 'N':
    case 'X':
    case '!':
      return true;
    default:
      return false;
  }
}

}  // namespace

// A number template "999.99" gives five slots at columns 0, 1, 2, 4 and 5, with decimal_slot_ 3
// and decimals_ 2. The point itself takes no slot.
FieldEditor::FieldEditor(std::string_view picture, bool is_number, size_t value_width)
    : picture_(picture), is_number_(is_number) {
  if (picture_.empty()) picture_ = is_number ? "9999999999" : std::string(value_width, 'X');
  // Still empty when a text value has width 0.
  if (picture_.empty()) picture_ = "X";
  bool after_point = false;
  for (size_t i = 0; i < picture_.size(); ++i) {
    const char p = picture_[i];
    // Only the first point of a number field marks the decimals; later ones, and those in a text
    // field, are plain literals.
    if (is_number_ && p == '.' && !after_point) {
      after_point = true;
      decimal_slot_ = static_cast<int>(slots_.size());
      continue;
    }
    if (!IsEditable(p)) continue;
    slots_.push_back(' ');
    offsets_.push_back(static_cast<int>(i));
    // Kept in capitals, because Accepts and Type compare with capitals only.
    slot_picture_.push_back(static_cast<char>(ToUpper(static_cast<unsigned char>(p))));
    if (after_point) ++decimals_;
  }
  // A template without editable positions still gets one, so the edit position always exists.
  if (slots_.empty()) {
    picture_ += 'X';
    slots_.push_back(' ');
    offsets_.push_back(static_cast<int>(picture_.size()) - 1);
    slot_picture_.push_back('X');
  }
}

// Rounds to the template's decimals and sets the whole part against the point: -3.14159 in
// "999.99" becomes " -3" and "14", so the slots hold " -314".
void FieldEditor::LoadNumber(double value) {
  if (!std::isfinite(value)) value = 0;
  char digits[64];
  std::snprintf(digits, sizeof digits, "%.*f", decimals_, std::fabs(value));
  std::string text = digits;
  std::string whole = text.substr(0, text.find('.'));
  std::string fraction = decimals_ > 0 ? text.substr(text.find('.') + 1) : "";
  // A value that rounds to zero loses its sign: -0.001 with two decimals is loaded as 0.00.
  const bool negative = value < 0 && text.find_first_not_of("0.") != std::string::npos;
  if (negative) whole.insert(0, "-");
  const int whole_width = decimal_slot_ < 0 ? static_cast<int>(slots_.size()) : decimal_slot_;
  // The minus sign takes a position too, so -123 does not fit three whole positions.
  if (static_cast<int>(whole.size()) > whole_width) {
    slots_.assign(slots_.size(), '*');  // does not fit
  } else {
    slots_ = std::string(static_cast<size_t>(whole_width) - whole.size(), ' ') + whole + fraction;
  }
  position_ = 0;
}

void FieldEditor::LoadText(std::string_view value) {
  // A longer value is cut and a shorter one filled with blanks, which keeps the buffer length.
  for (size_t i = 0; i < slots_.size(); ++i) slots_[i] = i < value.size() ? value[i] : ' ';
  position_ = 0;
}

// Reads back what LoadNumber writes: " -314" with decimal_slot_ 3 gives whole 3, fraction 0.14 and
// the result -3.14. Blanks are passed over, so an empty field gives 0.
double FieldEditor::NumberValue() const {
  bool negative = false;
  double whole = 0;
  double fraction = 0;
  double scale = 1;
  for (int i = 0; i < static_cast<int>(slots_.size()); ++i) {
    const char c = slots_[static_cast<size_t>(i)];
    if (c == '-') negative = true;
    if (!IsDigit(static_cast<unsigned char>(c))) continue;
    if (decimal_slot_ >= 0 && i >= decimal_slot_) {
      scale /= 10;
      fraction += (c - '0') * scale;
    } else {
      whole = whole * 10 + (c - '0');
    }
  }
  const double value = whole + fraction;
  return negative ? -value : value;
}

std::string FieldEditor::TextValue() const { return slots_; }

std::string FieldEditor::Display() const {
  std::string text = picture_;
  for (size_t i = 0; i < slots_.size(); ++i) text[static_cast<size_t>(offsets_[i])] = slots_[i];
  return text;
}

void FieldEditor::Left() {
  if (position_ > 0) --position_;
}

void FieldEditor::Right() {
  if (position_ < LastPosition()) ++position_;
}

void FieldEditor::End() {
  // Goes just behind the last non-blank character, or onto it when it fills the last position.
  const size_t last = slots_.find_last_not_of(' ');
  if (last == std::string::npos) {
    position_ = 0;
  } else {
    position_ = std::min(static_cast<int>(last) + 1, LastPosition());
  }
}

// Words are runs of non-blank characters.
int FieldEditor::PreviousWordStart() const {
  int p = position_;
  // Steps back once before looking, so that from the first letter of a word the search reaches the
  // word before: in "ab cd", position 3 leads to 0.
  if (p > 0) --p;
  while (p > 0 && slots_[static_cast<size_t>(p)] == ' ') --p;
  while (p > 0 && slots_[static_cast<size_t>(p) - 1] != ' ') --p;
  return p;
}

void FieldEditor::WordLeft() { position_ = PreviousWordStart(); }

void FieldEditor::WordRight() {
  int p = position_;
  const int n = static_cast<int>(slots_.size());
  while (p < n && slots_[static_cast<size_t>(p)] != ' ') ++p;
  while (p < n && slots_[static_cast<size_t>(p)] == ' ') ++p;
  if (p < n) {
    position_ = p;
  } else {
    // In "ab cd", position 0 goes to 3; from 3 no word follows, and End settles on the last
    // position, 4.
    End();
  }
}

// Closes the gap from the right and refills with blanks. The result comes from comparing contents,
// so deleting a blank with only blanks after it reports no change.
bool FieldEditor::Erase(int at, int count) {
  if (count <= 0) return false;
  const std::string before = slots_;
  slots_.erase(static_cast<size_t>(at), static_cast<size_t>(count));
  slots_.append(static_cast<size_t>(count), ' ');
  return slots_ != before;
}

// The position moves back even where the buffer stays the same, so false does not mean that
// nothing happened to the cursor.
bool FieldEditor::Backspace() {
  if (position_ == 0) return false;
  --position_;
  return Erase(position_, 1);
}

bool FieldEditor::Delete() { return Erase(position_, 1); }

bool FieldEditor::DeleteWordRight() {
  // "ab cd ef" at position 0 becomes "cd ef" with three blanks added. Starting on a blank, only
  // the blanks up to the next word go.
  int p = position_;
  const int n = static_cast<int>(slots_.size());
  while (p < n && slots_[static_cast<size_t>(p)] != ' ') ++p;
  while (p < n && slots_[static_cast<size_t>(p)] == ' ') ++p;
  return Erase(position_, p - position_);
}

bool FieldEditor::DeleteToEnd() {
  const std::string before = slots_;
  for (size_t i = static_cast<size_t>(position_); i < slots_.size(); ++i) slots_[i] = ' ';
  return slots_ != before;
}

bool FieldEditor::DeleteWordLeft() {
  const int start = PreviousWordStart();
  const int count = position_ - start;
  // The position moves to the start of the removed stretch, so it stays on the character it was
  // on: "ab cd" at position 4 becomes "ab d" at position 3.
  position_ = start;
  return Erase(start, count);
}

void FieldEditor::Blank() { slots_.assign(slots_.size(), ' '); }

bool FieldEditor::Accepts(char picture, unsigned char c) const {
  switch (picture) {
    case '9':
      // The minus is let in at any "9" of a number field, since NumberValue finds it wherever it
      // stands.
      return IsDigit(c) || (is_number_ && c == '-');
    case '#':
      return IsDigit(c) || c == ' ' || c == '-' || c == '+';
    case 'A':
      return IsLetter(c);
    case 'N':
      return IsLetter(c) || IsDigit(c);
    default:  // X and !
      return true;
  }
}

bool FieldEditor::CanType(int key) const {
  if (key < 32 || key > 255) return false;
  const auto c = static_cast<unsigned char>(key);
  if (is_number_ && (c == '.' || c == ',')) {
    // Refused also when the point is the template's last editable mark, because decimal_slot_
    // would then lie past the last slot.
    return decimal_slot_ >= 0 && decimal_slot_ < static_cast<int>(slots_.size());
  }
  return Accepts(slot_picture_[static_cast<size_t>(position_)], c);
}

FieldEditor::Typed FieldEditor::Type(int key, bool insert) {
  if (!CanType(key)) return Typed::kRefused;
  auto c = static_cast<unsigned char>(key);
  if (is_number_ && (c == '.' || c == ',')) {
    // The whole part typed so far moves against the point.
    std::string whole = slots_.substr(0, static_cast<size_t>(decimal_slot_));
    const size_t first = whole.find_first_not_of(' ');
    const size_t last = whole.find_last_not_of(' ');
    whole = first == std::string::npos ? std::string() : whole.substr(first, last - first + 1);
    // The replacement is as wide as what it replaces, so the decimals stay in place: "12 " before
    // the point becomes " 12" and the position goes to the first decimal.
    slots_.replace(0, static_cast<size_t>(decimal_slot_),
                   std::string(static_cast<size_t>(decimal_slot_) - whole.size(), ' ') + whole);
    position_ = decimal_slot_;
    return Typed::kAccepted;
  }
  const char picture = slot_picture_[static_cast<size_t>(position_)];
  if (picture == '!') c = UpperCase(c);
  if (insert) {
    slots_.insert(static_cast<size_t>(position_), 1, static_cast<char>(c));
    // Drops the character pushed out at the end, so the buffer keeps its length.
    slots_.pop_back();
  } else {
    slots_[static_cast<size_t>(position_)] = static_cast<char>(c);
  }
  // The position stays on the last slot, so unless the caller moves on, another key lands there
  // again.
  if (position_ == LastPosition()) return Typed::kFull;
  ++position_;
  return Typed::kAccepted;
}

}  // namespace console
