// The byte layout as pure functions: number text, field encodings, header parsing (including
// what other writers produce and what corrupt files hold), and the field list of a new table.
#include "tables/dbf_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

using tables::Date;
using tables::Value;
using tables::dbf::EncodeResult;
using tables::dbf::FieldDef;
using tables::dbf::ParseFault;

// The width counts the sign and the decimal point too, so -1.25 with two decimals fills five of
// its six places.
struct NumberCase {
  double value;
  int width;
  int decimals;
  const char* expected;  // nullptr: does not fit
};

// The width applies to the rounded text: 99.995 with two decimals becomes 100.00 and needs all six
// places, while 99999.5 becomes 100000 and no longer fits in five. NaN and infinity give no text
// at any width.
TEST(DbfFormat, NumbersAreRoundedHalfAwayFromZeroAndRightAligned) {
  const NumberCase cases[] = {
      {2.5, 3, 0, "  3"},
      {-2.5, 3, 0, " -3"},
      {-1.25, 6, 2, " -1.25"},
      {9600, 5, 0, " 9600"},
      {1, 1, 0, "1"},
      {0.5, 4, 2, "0.50"},
      {2.675, 5, 2, " 2.68"},  // rounded as written, not as the nearest binary value
      {0.125, 5, 2, " 0.13"},
      {99.995, 6, 2, "100.00"},
      {-0.4, 3, 0, "  0"},  // no "-0"
      {-0.004, 5, 2, " 0.00"},
      {0, 3, 0, "  0"},
      {123456, 5, 0, nullptr},
      {99999.5, 5, 0, nullptr},  // rounds up past the width
      {-1000, 4, 0, nullptr},
      {1e300, 255, 0, nullptr},
      {std::nan(""), 10, 0, nullptr},
      {std::numeric_limits<double>::infinity(), 10, 0, nullptr},
  };
  for (const NumberCase& c : cases) {
    auto text = tables::dbf::FormatNumber(c.value, c.width, c.decimals);
    if (c.expected == nullptr) {
      EXPECT_FALSE(text.has_value()) << c.value << " in " << c.width << "," << c.decimals
                                     << " gave \"" << text.value_or("") << "\"";
    } else {
      EXPECT_EQ(text.value_or("<none>"), c.expected) << c.value;
    }
  }
}

TEST(DbfFormat, EncodingStoresEachKindAndRefusesTheWrongOne) {
  // The buffer starts as '#', which none of these encodings writes, so untouched bytes can be told
  // from written spaces. The offset is 0 because the buffer holds this one field, not a whole
  // record.
  auto encode = [](FieldDef field, const Value& value, EncodeResult expected_result) {
    std::string bytes(field.width, '#');
    field.offset = 0;
    EXPECT_EQ(tables::dbf::EncodeField(field, value, reinterpret_cast<uint8_t*>(bytes.data())),
              expected_result)
        << tables::DescribeValue(value);
    return bytes;
  };
  EXPECT_EQ(encode({"T", 'C', 5}, Value("ab"), EncodeResult::kOk), "ab   ");
  // Text that is too long is cut to the width and still reported as kOk, unlike a number, which is
  // never cut.
  EXPECT_EQ(encode({"T", 'C', 3}, Value("abcdef"), EncodeResult::kOk), "abc");
  // A number without room fills the whole field with stars and returns kTooWide, so here the field
  // does change although the value was not stored.
  EXPECT_EQ(encode({"N", 'N', 5, 0}, Value(123456), EncodeResult::kTooWide), "*****");
  EXPECT_EQ(encode({"N", 'N', 3, 0}, Value(2.5), EncodeResult::kOk), "  3");
  EXPECT_EQ(encode({"L", 'L', 1}, Value(true), EncodeResult::kOk), "T");
  EXPECT_EQ(encode({"L", 'L', 1}, Value(false), EncodeResult::kOk), "F");
  EXPECT_EQ(encode({"D", 'D', 8}, Value(Date{2015, 3, 7}), EncodeResult::kOk), "20150307");
  EXPECT_EQ(encode({"D", 'D', 8}, Value(Date{}), EncodeResult::kOk), "        ");
  // The wrong kind leaves the field as it was.
  EXPECT_EQ(encode({"T", 'C', 3}, Value(5), EncodeResult::kWrongKind), "###");
  EXPECT_EQ(encode({"N", 'N', 3, 0}, Value("5"), EncodeResult::kWrongKind), "###");
  EXPECT_EQ(encode({"L", 'L', 1}, Value(1), EncodeResult::kWrongKind), "#");
  EXPECT_EQ(encode({"D", 'D', 8}, Value("20150307"), EncodeResult::kWrongKind), "########");
  // An empty Value is refused as well; it does not become 0 or blanks.
  EXPECT_EQ(encode({"N", 'N', 3, 0}, Value(), EncodeResult::kWrongKind), "###");
}

TEST(DbfFormat, DecodingReadsWhatEveryWriterPutsThere) {
  auto decode = [](FieldDef field, const std::string& bytes) {
    field.offset = 0;
    return tables::dbf::DecodeField(field, reinterpret_cast<const uint8_t*>(bytes.data()));
  };
  EXPECT_EQ(decode({"C", 'C', 4}, "ab  "), Value("ab  "));
  // Equality alone would not show whether the number came back marked as integral, so that flag is
  // checked separately. It is set for a five-wide field without decimals, but not for a ten-wide
  // one holding just 12, nor for one with decimals: it follows the field's definition, not only
  // the value.
  Value small = decode({"N", 'N', 5, 0}, " -960");
  EXPECT_EQ(small, Value(-960));
  EXPECT_TRUE(small.integral());
  Value wide = decode({"N", 'N', 10, 0}, "        12");
  EXPECT_EQ(wide.number(), 12);
  EXPECT_FALSE(wide.integral());
  Value with_decimals = decode({"N", 'N', 6, 2}, " -1.25");
  EXPECT_EQ(with_decimals.number(), -1.25);
  EXPECT_FALSE(with_decimals.integral());
  EXPECT_EQ(decode({"N", 'N', 5, 0}, "     "), Value(0));
  // The stars written for a number that was too wide read back as 0, the same as a blank field, so
  // the original number is lost.
  EXPECT_EQ(decode({"N", 'N', 5, 0}, "*****"), Value(0));
  // A leading plus sign and trailing spaces are accepted, though FormatNumber writes neither.
  EXPECT_EQ(decode({"N", 'N', 5, 0}, "+42  "), Value(42));
  for (const char* truth : {"T", "t", "Y", "y"})
    EXPECT_EQ(decode({"L", 'L', 1}, truth), Value(true));
  // Whatever is not one of the four true letters counts as false, including the blank and '?' of a
  // field never filled in.
  for (const char* other : {"F", "N", " ", "?"})
    EXPECT_EQ(decode({"L", 'L', 1}, other), Value(false));
  EXPECT_EQ(decode({"D", 'D', 8}, "20150317"), Value(Date{2015, 3, 17}));
  EXPECT_EQ(decode({"D", 'D', 8}, "        "), Value(Date{}));
  // Eight bytes long, but not eight digits: the result is the empty date, not an error or a partly
  // read one.
  EXPECT_EQ(decode({"D", 'D', 8}, "2015-3-1"), Value(Date{}));
}

// A header as python3-dbf writes it: 129 bytes for three fields (0x0D, no 0x00), field offsets in
// descriptor bytes 12-15.
std::vector<uint8_t> ForeignHeader() {
  // 32 bytes of file header, three descriptors of 32 each and the terminator make 129. The zero
  // fill also ends the names and leaves the high bytes of the lengths at 0.
  std::vector<uint8_t> bytes(129, 0);
  bytes[0] = 0x03;
  bytes[4] = 2;
  bytes[8] = 129;
  // The leading 1 is the deletion mark that starts every record, which is why the first field's
  // offset is 1 and the record is 23 bytes long.
  bytes[10] = 1 + 10 + 4 + 8;
  auto descriptor = [&](int slot, const char* name, char type, int width, int decimals,
                        int offset) {
    uint8_t* p = bytes.data() + 32 + 32 * slot;
    std::memcpy(p, name, std::strlen(name));
    p[11] = static_cast<uint8_t>(type);
    p[12] = static_cast<uint8_t>(offset);
    p[16] = static_cast<uint8_t>(width);
    p[17] = static_cast<uint8_t>(decimals);
  };
  // The name is in lower case on purpose: the parser has to return it as NAME.
  descriptor(0, "name", 'C', 10, 0, 1);
  descriptor(1, "QTY", 'N', 4, 1, 11);
  descriptor(2, "WHEN", 'D', 8, 0, 15);
  bytes[128] = 0x0D;
  return bytes;
}

TEST(DbfFormat, ParsesTheHeaderOfAnotherWriter) {
  auto parsed = tables::dbf::ParseHeader(ForeignHeader());
  ASSERT_EQ(parsed.fault, ParseFault::kNone) << tables::dbf::DescribeFault(parsed.fault);
  const auto& header = parsed.header;
  EXPECT_EQ(header.header_length, 129);
  EXPECT_EQ(header.record_length, 23);
  ASSERT_EQ(header.fields.size(), 3u);
  EXPECT_EQ(header.fields[0].name, "NAME");
  EXPECT_EQ(header.fields[1].type, 'N');
  EXPECT_EQ(header.fields[1].decimals, 1);
  EXPECT_EQ(header.fields[1].offset, 11);
  EXPECT_EQ(header.fields[2].offset, 15);
}

TEST(DbfFormat, BuildsTheParameterTableHeaderAndReadsItBack) {
  std::vector<FieldDef> fields = {
      {"COM1", 'N', 1, 0}, {"PREDKOSC1", 'N', 5, 0}, {"X_X", 'C', 1, 0}};
  std::vector<uint8_t> bytes = tables::dbf::BuildHeader(fields, Date{2015, 3, 17});
  // 32 + 3 * 32 is 128, then two closing bytes, 0x0D and 0x00. The header parsed above has only
  // the first, and both forms must be readable.
  ASSERT_EQ(bytes.size(), 130u);
  EXPECT_EQ(bytes[0], 0x03);
  // The year is stored as years since 1900: 2015 - 1900 = 115.
  EXPECT_EQ(bytes[1], 115);
  EXPECT_EQ(bytes[2], 3);
  EXPECT_EQ(bytes[3], 17);
  EXPECT_EQ(bytes[8], 130);
  // The deletion mark plus widths 1, 5 and 1 give 8. By the same sum the third field starts at 1 +
  // 1 + 5 = 7.
  EXPECT_EQ(bytes[10], 8);
  EXPECT_EQ(bytes[128], 0x0D);
  EXPECT_EQ(bytes[129], 0x00);
  auto parsed = tables::dbf::ParseHeader(bytes);
  ASSERT_EQ(parsed.fault, ParseFault::kNone);
  EXPECT_EQ(parsed.header.fields[1].name, "PREDKOSC1");
  EXPECT_EQ(parsed.header.fields[2].offset, 7);

  // A C field keeps the high byte of its width in the decimals byte.
  std::vector<uint8_t> wide = tables::dbf::BuildHeader({{"MEMO", 'C', 65000, 0}}, Date{});
  // 65000 is 253 * 256 + 232, so byte 16 holds 232 and byte 17 holds 253. A reader taking byte 17
  // as decimals would see a field only 232 wide.
  EXPECT_EQ(wide[32 + 16], 65000 & 0xFF);
  EXPECT_EQ(wide[32 + 17], 65000 >> 8);
  EXPECT_EQ(wide[10] | (wide[11] << 8), 65001);
  EXPECT_EQ(tables::dbf::ParseHeader(wide).header.fields[0].width, 65000);
}

TEST(DbfFormat, CorruptHeadersAreReportedNotRead) {
  const std::vector<uint8_t> good = ForeignHeader();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    ParseFault fault;
  };
  // Each damaged header differs from the good one in a single byte, so the fault reported can only
  // come from that byte.
  auto with = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> bytes = good;
    bytes[at] = value;
    return bytes;
  };
  // Position 8 is the low byte of the header length, 10 that of the record length, and 32 + 32 * n
  // + 11 the type byte of field n. A record length of 20 is refused because the fields need 23. A
  // terminator at 32 takes the place of the first descriptor, so the field list is empty.
  std::vector<Case> cases = {
      {"empty", {}, ParseFault::kShortHeader},
      {"31 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 31), ParseFault::kShortHeader},
      {"version 0x02", with(0, 0x02), ParseFault::kVersion},
      {"header beyond the bytes", std::vector<uint8_t>(good.begin(), good.begin() + 100),
       ParseFault::kDescriptors},
      {"header length 20", with(8, 20), ParseFault::kDescriptors},
      {"no terminator", with(128, 0x00), ParseFault::kDescriptors},
      {"terminator first", with(32, 0x0D), ParseFault::kNoFields},
      {"memo field", with(32 + 32 + 11, 'M'), ParseFault::kFieldType},
      {"type byte zero", with(32 + 11, 0), ParseFault::kFieldType},
      {"record length 0", with(10, 0), ParseFault::kRecordLength},
      {"record shorter than fields", with(10, 20), ParseFault::kRecordLength},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tables::dbf::ParseHeader(c.bytes).fault, c.fault) << c.what;
  }
  // The accepted version bytes.
  for (uint8_t version : {uint8_t{0x03}, uint8_t{0x30}, uint8_t{0x83}, uint8_t{0xF5}}) {
    EXPECT_EQ(tables::dbf::ParseHeader(with(0, version)).fault, ParseFault::kNone);
  }
}

TEST(DbfFormat, RandomAndMutatedHeadersNeverReadOutOfBounds) {
  // Exact-size buffers make any read past the end visible to the address sanitizer; mutations of
  // a good header get past the first checks, so the field checks are exercised too.
  std::mt19937 random(1234);
  const std::vector<uint8_t> good = ForeignHeader();
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> bytes;
    if (round % 2 == 0) {
      // Lengths run from 0 to 299, so buffers too short for even the fixed 32 bytes occur as well.
      bytes.resize(random() % 300);
      for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
    } else {
      bytes = good;
      for (auto flips = 1 + random() % 3; flips > 0; --flips) {
        bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
      }
      // About a quarter of the mutated headers are also cut short, possibly to nothing, so that
      // their stated length exceeds what is there.
      if (random() % 4 == 0) bytes.resize(random() % bytes.size());
    }
    auto parsed = tables::dbf::ParseHeader(bytes);
    // A refusal is a valid outcome for damaged input; only accepted headers have promises to keep.
    if (parsed.fault != ParseFault::kNone) continue;
    ++accepted;
    // Callers may rely on these two limits after kNone: the header lies within the bytes given,
    // and no field reaches past the end of its record.
    EXPECT_LE(parsed.header.header_length, static_cast<int>(bytes.size()));
    for (const auto& field : parsed.header.fields) {
      EXPECT_LE(field.offset + field.width, parsed.header.record_length);
    }
  }
  // Without this the loop could pass by refusing everything and never reaching the checks above.
  EXPECT_GT(accepted, 1000);
}

TEST(DbfFormat, FieldListsAreNormalisedOrRefused) {
  using tables::dbf::FieldListFault;
  using Rows = std::vector<tables::dbf::FieldRow>;
  // The type may be a whole word in either case, as only its first letter counts. A name loses its
  // leading spaces, ends at the next space, is put in upper case and is cut to ten characters.
  auto result = tables::dbf::BuildFieldList({{"  com1 extra", "numeric", 1, 0},
                                             {"longfieldname", "c", 12, 3},
                                             {"ok", "L", 5, 2},
                                             {"when", "d", 0, 0},
                                             {"neg", "N", -4, -1}});
  ASSERT_EQ(result.fault, FieldListFault::kNone);
  ASSERT_EQ(result.fields.size(), 5u);
  EXPECT_EQ(result.fields[0].name, "COM1");
  EXPECT_EQ(result.fields[0].type, 'N');
  EXPECT_EQ(result.fields[1].name, "LONGFIELDN");
  // Decimals given for a C field are dropped; kept, they would be read as the high byte of its
  // width.
  EXPECT_EQ(result.fields[1].decimals, 0);
  // L and D have fixed widths of 1 and 8, whatever the row asks for.
  EXPECT_EQ(result.fields[2].width, 1);
  EXPECT_EQ(result.fields[3].width, 8);
  // Negative numbers become 0 instead of being refused. Such a field is allowed as long as another
  // one gives the record some data.
  EXPECT_EQ(result.fields[4].width, 0);
  EXPECT_EQ(result.fields[4].decimals, 0);

  struct Case {
    const char* what;
    Rows rows;
    FieldListFault fault;
  };
  // kMalformedRow is for rows of the wrong shape or element kinds, kRejected for well-formed rows
  // that describe no usable table. The 65535-wide field fails because the deletion mark makes the
  // record 65536 bytes, one more than its two length bytes can hold.
  const Case cases[] = {
      {"no rows", {}, FieldListFault::kMalformedRow},
      {"three elements", {{"A", "C", 1}}, FieldListFault::kMalformedRow},
      {"width as text", {{"A", "C", "1", 0}}, FieldListFault::kMalformedRow},
      {"name as number", {{1, "C", 1, 0}}, FieldListFault::kMalformedRow},
      {"empty name", {{"   ", "C", 1, 0}}, FieldListFault::kRejected},
      {"empty type", {{"A", "", 1, 0}}, FieldListFault::kRejected},
      {"memo type", {{"A", "M", 10, 0}}, FieldListFault::kRejected},
      {"float type", {{"A", "F", 10, 0}}, FieldListFault::kRejected},
      {"numeric wider than 255", {{"A", "N", 256, 0}}, FieldListFault::kRejected},
      {"record longer than 65535", {{"A", "C", 65535, 0}}, FieldListFault::kRejected},
      // The end marker alone would then be a whole record.
      {"every field 0 wide (record length 1)",
       {{"A", "C", 0, 0}, {"B", "N", -3, 0}},
       FieldListFault::kRejected},
      {"one byte of data (record length 2)",
       {{"A", "C", 0, 0}, {"B", "C", 1, 0}},
       FieldListFault::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tables::dbf::BuildFieldList(c.rows).fault, c.fault) << c.what;
  }
}

}  // namespace
