// The dBASE III table file layout as pure functions over bytes: the header and field descriptors
// (parsed from, and built into, byte buffers), the field encodings, and the field list of a new
// table. Nothing here touches a file, so every function can be tested and fuzzed on its own; the
// open table (table_file.h) does the reading and writing.
//
// Layout: a 32-byte header (version, date of the last header write, record count, header length H,
// record length R, flags at 28 and code page at 29), one 32-byte descriptor per field, 0x0D, 0x00;
// then the records, each a deletion flag byte and the fields' bytes; optionally 0x1A at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tables/value.h"

namespace tables::dbf {

constexpr int kPrefixSize = 32;
constexpr int kDescriptorSize = 32;
constexpr uint8_t kTerminator = 0x0D;
constexpr uint8_t kEndMarker = 0x1A;
constexpr uint8_t kVersionCreated = 0x03;
constexpr uint8_t kLive = ' ';
constexpr uint8_t kDeleted = '*';
constexpr int kMaxNameLength = 10;
constexpr int kMaxNumericWidth = 255;
constexpr int kMaxLength = 65535;  // header and record lengths are 16-bit

struct FieldDef {
  std::string name;  // upper case
  char type = 'C';   // C, N, L or D
  int width = 0;
  int decimals = 0;
  int offset = 0;  // within the record; byte 0 is the deletion flag
};

struct Header {
  uint8_t version = kVersionCreated;
  uint32_t stored_count = 0;  // written for other readers, never trusted
  int header_length = 0;
  int record_length = 0;
  uint8_t flags = 0;      // byte 28, written back as read
  uint8_t code_page = 0;  // byte 29, written back as read
  std::vector<FieldDef> fields;
};

enum class ParseFault {
  kNone,
  kShortHeader,  // fewer than 32 bytes
  kVersion,      // unknown version byte
  kDescriptors,  // descriptor area beyond the bytes given, or no 0x0D after the fields
  kNoFields,
  kFieldType,     // unknown type letter
  kRecordLength,  // record length 0, or too short for the fields
};

struct ParseResult {
  Header header;
  ParseFault fault = ParseFault::kNone;
};

// The header length H stored in the leading bytes: how many bytes ParseHeader needs. 0 when fewer
// than kPrefixSize bytes are given.
int StoredHeaderLength(std::span<const uint8_t> bytes);
// Parses the header from the leading bytes of a table file (give at least H bytes, or the whole
// file when it is shorter). Never reads outside `bytes`.
ParseResult ParseHeader(std::span<const uint8_t> bytes);
const char* DescribeFault(ParseFault fault);

// The 32 header bytes for a header write.
void WritePrefix(const Header& header, uint32_t count, const Date& today, uint8_t out[kPrefixSize]);
// The whole header of a new table (prefix, descriptors, 0x0D, 0x00), count 0, flags 0.
std::vector<uint8_t> BuildHeader(const std::vector<FieldDef>& fields, const Date& today);
// Fills in offsets and the two lengths from the field list.
Header MakeHeader(std::vector<FieldDef> fields);

// The number's text in a field of that width and decimals, rounded half away from zero;
// nullopt when it does not fit (or is not finite).
std::optional<std::string> FormatNumber(double value, int width, int decimals);

enum class EncodeResult { kOk, kWrongKind, kTooWide };
// Writes the value into the field's `width` bytes at `out`. A number too wide fills the field with
// "*"; a value of the wrong kind leaves it unchanged.
EncodeResult EncodeField(const FieldDef& field, const Value& value, uint8_t* out);
// Reads the field's `width` bytes at `in`.
Value DecodeField(const FieldDef& field, const uint8_t* in);

// Rows of a field list for a new table: name, type, width, decimals.
using FieldRow = std::vector<Value>;
enum class FieldListFault { kNone, kMalformedRow, kRejected };
struct FieldListResult {
  std::vector<FieldDef> fields;
  FieldListFault fault = FieldListFault::kNone;
};
// Checks and normalises the rows: names trimmed, upper-cased and cut to 10 characters, the type's
// first letter, widths and decimals by type. Rows that are not four values of the right kinds are
// malformed (as is an empty list); a bad name, type or size rejects the list, and so does a record
// length below 2 (every field 0 wide) or above 65535.
FieldListResult BuildFieldList(const std::vector<FieldRow>& rows);

}  // namespace tables::dbf
