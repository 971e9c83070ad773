/*
 * Translates between the raw bytes of a dBASE table and the structures the program works with.
 * Reading goes through ParseHeader, which turns descriptor slots into fields with record offsets
 * that DecodeField's caller can use to find a field's bytes. Creating a table runs the other way:
 * BuildFieldList checks and normalises the rows, then BuildHeader lays them out through MakeHeader
 * and WritePrefix. EncodeField relies on FormatNumber, and that on RoundDigits, to fit numbers
 * into fixed-width text. The functions share no state, and failures come back as return values
 * that must be checked before the result is used.
 */
#include "tables/dbf_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/ascii.h"

namespace tables::dbf {
namespace {

// Low byte first, so the bytes 0x2C 0x01 give 300. Assembling the value byte by byte keeps it
// independent of the host's byte order and of alignment.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Keeps the low 16 bits and drops the rest without notice, so lengths must already be within
// kMaxLength; BuildFieldList enforces that for new tables.
void Put16(uint8_t* p, int value) {
  p[0] = static_cast<uint8_t>(value & 0xFF);
  p[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

void Put32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
}

bool KnownVersion(uint8_t version) {
  return version == 0x03 || version == 0x30 || version == 0x83 || version == 0xF5;
}

bool KnownType(char type) { return type == 'C' || type == 'N' || type == 'L' || type == 'D'; }

using platform::ascii::IsBlank;
using platform::ascii::IsDigit;

// The name ends at the first zero byte or after 11 bytes. For type C, bytes 16 and 17 together
// form the width, so a character field can be wider than 255; for other types byte 17 holds the
// decimals. The type letter is not checked here but in ParseHeader.
FieldDef ParseDescriptor(const uint8_t* slot) {
  FieldDef field;
  for (int i = 0; i < 11 && slot[i] != 0; ++i)
    field.name += platform::ascii::ToUpper(static_cast<char>(slot[i]));
  field.type = platform::ascii::ToUpper(static_cast<char>(slot[11]));
  if (field.type == 'C') {
    field.width = slot[16] | (slot[17] << 8);
  } else {
    field.width = slot[16];
    field.decimals = slot[17];
  }
  return field;
}

// Rounds a non-negative decimal text, given as its integer and fraction digits, to `decimals`
// fraction digits, half away from zero (the caller keeps the sign apart).
std::string RoundDigits(std::string integer, std::string fraction, int decimals) {
  // Works on digit characters, so no binary rounding creeps in. "2" and "675" to 2 decimals: the
  // dropped '5' sets the carry, the digits "267" become "268", and the result is "2.68".
  bool carry = false;
  if (static_cast<int>(fraction.size()) > decimals) {
    carry = fraction[decimals] >= '5';
    fraction.resize(decimals);
  }
  // The fraction is at most `decimals` long by now, so the unsigned subtraction cannot wrap.
  fraction.append(decimals - fraction.size(), '0');
  std::string digits = integer + fraction;
  for (size_t i = digits.size(); carry && i-- > 0;) {
    if (digits[i] == '9') {
      digits[i] = '0';
    } else {
      ++digits[i];
      carry = false;
    }
  }
  // A carry left over here means that all digits were 9. "9" and "99" to 1 decimal: "99" turns
  // into "00", then "100", and the point goes back in one place from the right, giving "10.0".
  if (carry) digits.insert(digits.begin(), '1');
  const size_t integer_length = digits.size() - decimals;
  std::string text = digits.substr(0, integer_length);
  if (decimals > 0) text += "." + digits.substr(integer_length);
  return text;
}

}  // namespace

int StoredHeaderLength(std::span<const uint8_t> bytes) {
  if (bytes.size() < kPrefixSize) return 0;
  return Get16(bytes.data() + 8);
}

// On a fault the header holds just what was parsed up to that point, so look at the fault before
// using any of it. The order of the checks matters: each one makes the reads after it stay inside
// the buffer.
ParseResult ParseHeader(std::span<const uint8_t> bytes) {
  ParseResult result;
  Header& header = result.header;
  if (bytes.size() < kPrefixSize) {
    result.fault = ParseFault::kShortHeader;
    return result;
  }
  const uint8_t* p = bytes.data();
  header.version = p[0];
  if (!KnownVersion(header.version)) {
    result.fault = ParseFault::kVersion;
    return result;
  }
  header.stored_count = Get32(p + 4);
  header.header_length = StoredHeaderLength(bytes);
  header.record_length = Get16(p + 10);
  header.flags = p[28];
  header.code_page = p[29];
  // The smallest length accepted is 33, the prefix and one terminator byte. The upper bound lets
  // the slot loop below index by header length without further checks.
  if (header.header_length < kPrefixSize + 1 ||
      static_cast<size_t>(header.header_length) > bytes.size()) {
    result.fault = ParseFault::kDescriptors;
    return result;
  }
  // Fields are the slots before the first one that starts with 0x0D. Writers differ in what follows
  // the last slot (0x0D alone, or 0x0D 0x00), so the terminator may also stand just after them.
  const int slots = (header.header_length - kPrefixSize) / kDescriptorSize;
  bool terminated = false;
  for (int i = 0; i < slots; ++i) {
    const uint8_t* slot = p + kPrefixSize + i * kDescriptorSize;
    if (slot[0] == kTerminator) {
      terminated = true;
      break;
    }
    header.fields.push_back(ParseDescriptor(slot));
  }
  // With three fields and a header length of 130, the division gives 3 whole slots and the
  // terminator stands at byte 128, outside all of them, where the loop has not looked.
  const int after_slots = kPrefixSize + slots * kDescriptorSize;
  if (!terminated && after_slots < header.header_length && p[after_slots] == kTerminator) {
    terminated = true;
  }
  if (!terminated) {
    result.fault = ParseFault::kDescriptors;
    return result;
  }
  if (header.fields.empty()) {
    result.fault = ParseFault::kNoFields;
    return result;
  }
  // Offsets are added up from the widths, starting after the deletion flag at byte 0; nothing in
  // the descriptor slots is consulted for them.
  int offset = 1;
  for (FieldDef& field : header.fields) {
    if (!KnownType(field.type)) {
      result.fault = ParseFault::kFieldType;
      return result;
    }
    field.offset = offset;
    offset += field.width;
  }
  // A record longer than its fields is accepted and the spare bytes are ignored. A shorter one is
  // refused, since decoding the last field would read past the record.
  if (header.record_length == 0 || offset > header.record_length) {
    result.fault = ParseFault::kRecordLength;
    return result;
  }
  return result;
}

const char* DescribeFault(ParseFault fault) {
  switch (fault) {
    case ParseFault::kNone:
      return "no fault";
    case ParseFault::kShortHeader:
      return "header shorter than 32 bytes";
    case ParseFault::kVersion:
      return "unknown version byte";
    case ParseFault::kDescriptors:
      return "unreadable field descriptors";
    case ParseFault::kNoFields:
      return "no field";
    case ParseFault::kFieldType:
      return "unknown field type";
    case ParseFault::kRecordLength:
      return "record length does not hold the fields";
  }
  return "?";
}

void WritePrefix(const Header& header, uint32_t count, const Date& today,
                 uint8_t out[kPrefixSize]) {
  // Bytes not set below, 12 to 27 and 30 to 31, go out as zero.
  std::memset(out, 0, kPrefixSize);
  out[0] = header.version;
  // The year is stored as one byte counted from 1900: 2024 becomes 124, and years outside 1900 to
  // 2155 are clamped to the nearest end.
  out[1] = static_cast<uint8_t>(std::clamp(today.year - 1900, 0, 255));
  out[2] = static_cast<uint8_t>(today.month);
  out[3] = static_cast<uint8_t>(today.day);
  Put32(out + 4, count);
  Put16(out + 8, header.header_length);
  Put16(out + 10, header.record_length);
  out[28] = header.flags;
  out[29] = header.code_page;
}

// Field widths of 1, 5 and 1 give offsets 1, 2 and 7, a record length of 8 and a header length of
// 32 + 96 + 2 = 130.
Header MakeHeader(std::vector<FieldDef> fields) {
  Header header;
  int offset = 1;
  for (FieldDef& field : fields) {
    field.offset = offset;
    offset += field.width;
  }
  // Must be computed before the list is moved into the header, which leaves `fields` without a
  // dependable size.
  header.header_length = kPrefixSize + kDescriptorSize * static_cast<int>(fields.size()) + 2;
  header.record_length = offset;
  header.fields = std::move(fields);
  return header;
}

std::vector<uint8_t> BuildHeader(const std::vector<FieldDef>& fields, const Date& today) {
  Header header = MakeHeader(fields);
  // The zero fill matters: it pads short names, so that ParseDescriptor finds their end, and
  // supplies the 0x00 after the terminator.
  std::vector<uint8_t> bytes(header.header_length, 0);
  WritePrefix(header, 0, today, bytes.data());
  for (size_t i = 0; i < header.fields.size(); ++i) {
    const FieldDef& field = header.fields[i];
    uint8_t* slot = bytes.data() + kPrefixSize + i * kDescriptorSize;
    std::memcpy(slot, field.name.data(), std::min<size_t>(field.name.size(), kMaxNameLength));
    slot[11] = static_cast<uint8_t>(field.type);
    if (field.type == 'C') {
      Put16(slot + 16, field.width);
    } else {
      slot[16] = static_cast<uint8_t>(field.width);
      slot[17] = static_cast<uint8_t>(field.decimals);
    }
  }
  bytes[header.header_length - 2] = kTerminator;
  return bytes;
}

std::optional<std::string> FormatNumber(double value, int width, int decimals) {
  // Negative decimals must stop here, because RoundDigits uses the count as an index and a size.
  if (!std::isfinite(value) || decimals < 0) return std::nullopt;
  // The shortest text that reads back as the value: 2.675 rounds as the 2.675 the user typed, not
  // as the binary 2.67499999... it is stored as.
  char buffer[400];
  // Fixed notation of the largest double takes 309 digits and the tiniest ones need under 330
  // characters, so the buffer is large enough.
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed);
  if (error != std::errc()) return std::nullopt;
  std::string plain(buffer, end);
  const size_t point = plain.find('.');
  std::string integer = plain.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : plain.substr(point + 1);
  std::string text = RoundDigits(integer, fraction, decimals);
  // Checked after rounding, so that -0.001 with 2 decimals is written as "0.00" and not "-0.00".
  const bool zero = text.find_first_of("123456789") == std::string::npos;
  if (value < 0 && !zero) text.insert(text.begin(), '-');
  // The width covers the sign and the point too: -12.5 with 2 decimals is "-12.50", six
  // characters, and does not fit a width of 5.
  if (static_cast<int>(text.size()) > width) return std::nullopt;
  return std::string(width - text.size(), ' ') + text;
}

EncodeResult EncodeField(const FieldDef& field, const Value& value, uint8_t* out) {
  const size_t width = static_cast<size_t>(field.width);
  switch (field.type) {
    case 'C': {
      if (!value.is_text()) return EncodeResult::kWrongKind;
      const std::string& text = value.text();
      // Text longer than the field is cut and still reported as kOk; shorter text is padded with
      // spaces.
      const size_t n = std::min(width, text.size());
      std::memcpy(out, text.data(), n);
      std::memset(out + n, ' ', width - n);
      return EncodeResult::kOk;
    }
    case 'N': {
      if (!value.is_number()) return EncodeResult::kWrongKind;
      std::optional<std::string> text = FormatNumber(value.number(), field.width, field.decimals);
      if (!text) {
        std::memset(out, '*', width);
        return EncodeResult::kTooWide;
      }
      std::memcpy(out, text->data(), width);
      return EncodeResult::kOk;
    }
    case 'L':
      if (!value.is_logical()) return EncodeResult::kWrongKind;
      // A field of width 0 owns no byte, so writing the letter would overwrite whatever follows
      // it.
      if (width == 0) return EncodeResult::kOk;
      std::memset(out, ' ', width);
      out[0] = value.logical() ? 'T' : 'F';
      return EncodeResult::kOk;
    case 'D': {
      if (!value.is_date()) return EncodeResult::kWrongKind;
      const Date& date = value.date();
      std::string text(8, ' ');
      if (!date.empty()) {
        // These limits keep the packed number to eight digits with each part in its own columns; a
        // month of 100 would otherwise spill into the year.
        if (date.year < 0 || date.year > 9999 || date.month < 0 || date.month > 99 ||
            date.day < 0 || date.day > 99) {
          std::memset(out, '*', width);
          return EncodeResult::kTooWide;
        }
        // 5 March 2024 packs to 20240305, and the loop fills the text from its last digit
        // backwards. An empty date skips this and is stored as spaces.
        const int packed = date.year * 10000 + date.month * 100 + date.day;
        for (int i = 7, rest = packed; i >= 0; --i, rest /= 10)
          text[i] = static_cast<char>('0' + rest % 10);
      }
      std::memset(out, ' ', width);
      std::memcpy(out, text.data(), std::min<size_t>(width, 8));
      return EncodeResult::kOk;
    }
  }
  return EncodeResult::kWrongKind;
}

Value DecodeField(const FieldDef& field, const uint8_t* in) {
  const size_t width = static_cast<size_t>(field.width);
  switch (field.type) {
    case 'C':
      // The padding stays: "AB" stored in a field of width 4 comes back with two trailing spaces.
      return Value(std::string(reinterpret_cast<const char*>(in), width));
    case 'N': {
      // Takes the leading part that looks like a number: spaces, one sign, digits, a point,
      // digits. Whatever follows is ignored, and a field with no number in it, such as one filled
      // with "*", reads as 0.
      size_t i = 0;
      while (i < width && in[i] == ' ') ++i;
      const size_t start = i;
      if (i < width && (in[i] == '-' || in[i] == '+')) ++i;
      while (i < width && IsDigit(in[i])) ++i;
      if (i < width && in[i] == '.') ++i;
      while (i < width && IsDigit(in[i])) ++i;
      std::string text(reinterpret_cast<const char*>(in) + start, i - start);
      // std::from_chars accepts a leading minus but not a plus.
      if (!text.empty() && text[0] == '+') text.erase(0, 1);
      double number = 0;
      if (std::from_chars(text.data(), text.data() + text.size(), number).ec != std::errc()) {
        number = 0;
      }
      // At most nine characters get here, so the cast cannot overflow. It drops any fraction found
      // in the bytes: "12.7" in such a field reads as 12.
      if (field.decimals == 0 && field.width < 10)
        return Value::Integer(static_cast<long long>(number));
      return Value(number);
    }
    case 'L':
      return Value(width > 0 && (in[0] == 'T' || in[0] == 't' || in[0] == 'Y' || in[0] == 'y'));
    case 'D': {
      // Requires eight digits; anything else, including the spaces EncodeField writes for an empty
      // date, gives a default Date.
      if (width < 8 || !std::all_of(in, in + 8, IsDigit)) return Value(Date{});
      auto number = [&](int from, int length) {
        int n = 0;
        for (int i = from; i < from + length; ++i) n = n * 10 + (in[i] - '0');
        return n;
      };
      return Value(Date{number(0, 4), number(4, 2), number(6, 2)});
    }
  }
  return Value();
}

FieldListResult BuildFieldList(const std::vector<FieldRow>& rows) {
  FieldListResult result;
  if (rows.empty()) {
    result.fault = FieldListFault::kMalformedRow;
    return result;
  }
  // All rows are checked for shape before any is interpreted, so a malformed row is reported even
  // when an earlier row would have been rejected, and the second loop can read the values without
  // testing their kinds.
  for (const FieldRow& row : rows) {
    if (row.size() != 4 || !row[0].is_text() || !row[1].is_text() || !row[2].is_number() ||
        !row[3].is_number()) {
      result.fault = FieldListFault::kMalformedRow;
      result.fields.clear();
      return result;
    }
  }
  for (const FieldRow& row : rows) {
    FieldDef field;
    const std::string& name = row[0].text();
    size_t i = 0;
    while (i < name.size() && name[i] == ' ') ++i;
    // The name stops at the first blank after its leading spaces, so " my name" becomes "MY".
    for (; i < name.size() && !IsBlank(name[i]); ++i)
      field.name += platform::ascii::ToUpper(name[i]);
    if (field.name.empty() || row[1].text().empty()) {
      result.fault = FieldListFault::kRejected;
      break;
    }
    if (field.name.size() > kMaxNameLength) field.name.resize(kMaxNameLength);
    field.type = platform::ascii::ToUpper(row[1].text()[0]);
    // Negative sizes count as 0 instead of rejecting the list.
    const long long width = std::max(0LL, row[2].AsInteger());
    const long long decimals = std::max(0LL, row[3].AsInteger());
    bool fits = true;
    switch (field.type) {
      case 'C':
        // The comparison is made on the long long, before narrowing to int, so a huge width cannot
        // wrap into an acceptable one.
        fits = width <= kMaxLength;
        field.width = fits ? static_cast<int>(width) : 0;
        break;
      case 'N':
        fits = width <= kMaxNumericWidth && decimals <= kMaxNumericWidth;
        field.width = fits ? static_cast<int>(width) : 0;
        field.decimals = fits ? static_cast<int>(decimals) : 0;
        break;
      case 'L':
        // L and D have fixed widths; the width and decimals given in the row are ignored.
        field.width = 1;
        break;
      case 'D':
        field.width = 8;
        break;
      default:
        fits = false;
    }
    if (!fits) {
      result.fault = FieldListFault::kRejected;
      break;
    }
    result.fields.push_back(std::move(field));
  }
  if (result.fault == FieldListFault::kNone) {
    // The 16-bit header and record lengths bound the list as a whole.
    long long record_length = 1;
    for (const FieldDef& field : result.fields) record_length += field.width;
    // With 34 bytes besides the descriptors, the limit of 65535 allows at most 2046 fields.
    const long long header_length =
        kPrefixSize + kDescriptorSize * static_cast<long long>(result.fields.size()) + 2;
    // A record of the deletion flag alone would make the end marker count as a record.
    if (record_length < 2 || record_length > kMaxLength || header_length > kMaxLength) {
      result.fault = FieldListFault::kRejected;
    }
  }
  // The result is all or nothing: fields accepted before the fault are dropped too.
  if (result.fault != FieldListFault::kNone) result.fields.clear();
  return result;
}

}  // namespace tables::dbf
