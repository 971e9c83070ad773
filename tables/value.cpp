/*
 * Compares, converts and prints table values by looking at the kind first and then only at what
 * belongs to that kind, so whatever the other members hold never sways a result.
 */
#include "tables/value.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace tables {

long long Value::AsInteger() const {
  if (kind_ != Kind::kNumber || !std::isfinite(number_)) return 0;
  // Just under 2^63 (about 9.223e18), because casting a double outside the range of long long is
  // undefined behaviour; from 9.2e18 up the result jumps to the maximum, and from -9.2e18 down to
  // the minimum.
  constexpr double kLimit = 9.2e18;
  if (number_ >= kLimit) return std::numeric_limits<long long>::max();
  if (number_ <= -kLimit) return std::numeric_limits<long long>::min();
  return static_cast<long long>(number_);
}

bool Value::operator==(const Value& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::kNil:
      return true;
    case Kind::kText:
      return text_ == other.text_;
    case Kind::kNumber:
      // integral_ takes no part, so Value(5) equals Value(5.0) although DescribeValue prints them
      // differently.
      return number_ == other.number_;
    case Kind::kLogical:
      return logical_ == other.logical_;
    case Kind::kDate:
      return date_ == other.date_;
  }
  return false;
}

std::string DescribeValue(const Value& value) {
  char buffer[64];
  switch (value.kind()) {
    case Value::Kind::kNil:
      return "NIL";
    case Value::Kind::kText:
      return "C(\"" + value.text() + "\")";
    case Value::Kind::kNumber:
      std::snprintf(buffer, sizeof buffer, "N(%.17g%s)", value.number(),
                    value.integral() ? "" : ", decimal");
      return buffer;
    case Value::Kind::kLogical:
      return value.logical() ? "L(T)" : "L(F)";
    case Value::Kind::kDate:
      std::snprintf(buffer, sizeof buffer, "D(%04d-%02d-%02d)", value.date().year,
                    value.date().month, value.date().day);
      return buffer;
  }
  return "?";
}

std::ostream& operator<<(std::ostream& out, const Value& value) {
  return out << DescribeValue(value);
}

}  // namespace tables
