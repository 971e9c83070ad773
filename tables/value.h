// The value of one table field as the table layer hands it out and takes it in: nothing (nil), a
// text, a number, a logical or a date. Numbers read from a narrow N field without decimals are
// marked integral; every other number is a decimal. The type is a small copyable value; the table
// layer owns the encoding (dbf_format.h).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace tables {

// A calendar date; all zero is the empty date (eight blanks in a D field).
struct Date {
  int year = 0;
  int month = 0;
  int day = 0;

  bool empty() const { return year == 0 && month == 0 && day == 0; }
  bool operator==(const Date&) const = default;
};

class Value {
 public:
  enum class Kind { kNil, kText, kNumber, kLogical, kDate };

  Value() = default;
  Value(const char* text) : kind_(Kind::kText), text_(text) {}
  Value(std::string_view text) : kind_(Kind::kText), text_(text) {}
  Value(const std::string& text) : kind_(Kind::kText), text_(text) {}
  Value(std::string&& text) : kind_(Kind::kText), text_(std::move(text)) {}
  Value(int number) : kind_(Kind::kNumber), number_(number), integral_(true) {}
  Value(long number)
      : kind_(Kind::kNumber), number_(static_cast<double>(number)), integral_(true) {}
  Value(long long number)
      : kind_(Kind::kNumber), number_(static_cast<double>(number)), integral_(true) {}
  Value(double number) : kind_(Kind::kNumber), number_(number) {}
  Value(bool logical) : kind_(Kind::kLogical), logical_(logical) {}
  Value(Date date) : kind_(Kind::kDate), date_(date) {}

  static Value Integer(long long number) { return Value(number); }

  Kind kind() const { return kind_; }
  bool is_nil() const { return kind_ == Kind::kNil; }
  bool is_text() const { return kind_ == Kind::kText; }
  bool is_number() const { return kind_ == Kind::kNumber; }
  bool is_logical() const { return kind_ == Kind::kLogical; }
  bool is_date() const { return kind_ == Kind::kDate; }

  // Each accessor gives its kind's empty value when the value is of another kind.
  const std::string& text() const { return text_; }
  double number() const { return number_; }
  bool integral() const { return integral_; }
  // The number cut toward zero to a whole number (0 for anything but a number).
  long long AsInteger() const;
  bool logical() const { return logical_; }
  const Date& date() const { return date_; }

  bool operator==(const Value& other) const;

 private:
  Kind kind_ = Kind::kNil;
  std::string text_;
  double number_ = 0;
  bool integral_ = false;
  bool logical_ = false;
  Date date_;
};

// For messages and test failures: the kind and the value, such as N(9600) or C("a  ").
std::string DescribeValue(const Value& value);
std::ostream& operator<<(std::ostream& out, const Value& value);

}  // namespace tables
