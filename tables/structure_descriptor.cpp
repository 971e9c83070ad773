#include "tables/structure_descriptor.h"

#include <algorithm>
#include <optional>

#include "platform/ascii.h"

namespace tables {
namespace {

constexpr long long kNumberCeiling = 999999999;

// The element up to the next comma, the rest moving past it; nullopt, the rest unchanged, when no
// comma is left.
std::optional<std::string_view> NextElement(std::string_view& rest) {
  const size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view element = rest.substr(0, comma);
  rest.remove_prefix(comma + 1);
  return element;
}

}  // namespace

long long DescriptorNumber(std::string_view text) {
  size_t i = text.find_first_not_of(" \t");
  long long number = 0;
  for (; i < text.size() && platform::ascii::IsDigit(text[i]); ++i) {
    number = std::min(number * 10 + (text[i] - '0'), kNumberCeiling);
  }
  return number;
}

StructureDescriptor ParseStructureDescriptor(std::string_view descriptor) {
  StructureDescriptor result;
  const size_t comma = descriptor.find(',');
  result.table = std::string(descriptor.substr(0, comma));
  std::string_view rest =
      comma == std::string_view::npos ? descriptor : descriptor.substr(comma + 1);
  while (!rest.empty()) {
    // A group cut short keeps empty elements; the decimals take whatever is left.
    const std::string_view name = NextElement(rest).value_or("");
    const std::string_view type = NextElement(rest).value_or("");
    const long long width = DescriptorNumber(NextElement(rest).value_or(""));
    std::optional<std::string_view> decimals = NextElement(rest);
    if (!decimals) {
      decimals = rest;
      rest = {};
    }
    result.rows.push_back(dbf::FieldRow{Value(std::string(name)), Value(std::string(type)),
                                        Value(width), Value(DescriptorNumber(*decimals))});
  }
  return result;
}

}  // namespace tables
