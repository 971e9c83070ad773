// Interoperability with independent dBASE code: python3-dbfread reads every kind of table this
// layer writes, and tables that python3-dbf writes open and read right here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/file_name.h"
#include "tables/tables.h"
#include "tests/support/table_fixture.h"

namespace {

using namespace tables;
using table_testing::ReadFile;
using table_testing::TableTest;
using table_testing::WriteFile;

// Runs a script with the system interpreter (Debian's python3-* packages live there) and returns
// its standard output and error; the exit status goes to `status`.
std::string RunPython(const std::string& script, int* status) {
  // Both names are relative, so the script runs in the test's current directory and finds the
  // tables there by bare name. Each call overwrites the script and the output of the call before.
  WriteFile("script.py", script);
  *status = std::system("/usr/bin/python3 script.py > script.out 2>&1");
  // Standard error is merged in, so a Python traceback reaches the failure message; a stray
  // warning would also break the exact comparisons below.
  return ReadFile("script.out");
}

// Fails the test, naming the Debian package, when the module cannot be imported.
::testing::AssertionResult HasModule(const char* module, const char* package) {
  int status = 0;
  const std::string output = RunPython(std::string("import ") + module + "\n", &status);
  if (status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "/usr/bin/python3 cannot import " << module
                                       << ": install the Debian package " << package << "\n"
                                       << output;
}

class PythonInterop : public TableTest {};

TEST_F(PythonInterop, DbfreadReadsTheTablesWeWrite) {
  ASSERT_TRUE(HasModule("dbfread", "python3-dbfread"));
  const std::vector<FieldRow> fields = {{"NAME", "C", 12, 0},
                                        {"QTY", "N", 8, 3},
                                        {"CNT", "N", 5, 0},
                                        {"OK", "L", 1, 0},
                                        {"WHEN", "D", 8, 0}};
  // One table grown shared (no end marker), one exclusively (end marker), one left empty.
  for (const char* name : {"shared", "exclusive"}) {
    CREATE_TABLE(name, fields);
    // Only the first table is opened shared. The name is a plain char pointer, so it is made a
    // string first; == on the pointer would compare addresses.
    OPEN_TABLE(name, "", std::string(name) == "shared");
    APPEND_BLANK();
    FIELD_PUT("NAME", Value("Waga 1"));
    // Four decimals go into a field that keeps three: -12.3456 is stored rounded as -12.346, seven
    // characters in a width of 8.
    FIELD_PUT("QTY", Value(-12.3456));
    FIELD_PUT("CNT", Value(9600));
    FIELD_PUT("OK", Value(true));
    FIELD_PUT("WHEN", Value(Date{2015, 3, 17}));
    UNLOCK_ALL();
    APPEND_BLANK();  // left blank
    UNLOCK_ALL();
    APPEND_BLANK();
    // The explicit length keeps the trailing space in the stored value; it comes back without it,
    // since the reader strips padding.
    FIELD_PUT("NAME", Value(std::string("\xA5\xA9 ", 3)));  // CP852 letters
    // QTY, OK and WHEN stay unset in this record, so each must read as None.
    FIELD_PUT("CNT", Value(-3));
    UNLOCK_ALL();
    CLOSE_TABLE();
  }
  CREATE_TABLE("empty", fields);
  ASSERT_TRUE(handler_.seen.empty());
  ASSERT_NE(ReadFile("shared.dbf").back(), 0x1A);
  ASSERT_EQ(ReadFile("exclusive.dbf").back(), 0x1A);

  int status = 0;
  // Strict decoding makes a byte that CP852 cannot map raise an exception, which shows up as a
  // nonzero status.
  const std::string output = RunPython(R"(
import dbfread
for name in ("shared", "exclusive", "empty"):
    table = dbfread.DBF(name + ".dbf", encoding="cp852", char_decode_errors="strict")
    print(name, len(table), [f.name + ":" + f.type + str(f.length) + "." + str(f.decimal_count)
                             for f in table.fields])
    for record in table:
        print(repr(list(record.values())))
)",
                                       &status);
  ASSERT_EQ(status, 0) << output;
  const std::string fields_text = "['NAME:C12.0', 'QTY:N8.3', 'CNT:N5.0', 'OK:L1.0', 'WHEN:D8.0']";
  // A blank character field reads as an empty string, while blank numeric, logical and date fields
  // read as None.
  const std::string records =
      "['Waga 1', -12.346, 9600, True, datetime.date(2015, 3, 17)]\n"
      "['', None, None, None, None]\n"
      "['\u0105\u0119', None, -3, None, None]\n";
  // Both filled tables must give the same records text, so the end marker makes no difference to
  // the reader.
  EXPECT_EQ(output, "shared 3 " + fields_text + "\n" + records + "exclusive 3 " + fields_text +
                        "\n" + records + "empty 0 " + fields_text + "\n");
}

TEST_F(PythonInterop, TablesWrittenByPythonDbfReadRight) {
  ASSERT_TRUE(HasModule("dbf", "python3-dbf"));
  int status = 0;
  // The script ends by printing byte 8, the low byte of the header length; 193 fits in that one
  // byte. The second record is marked deleted but stays in the file.
  const std::string output = RunPython(R"(
import datetime, dbf
table = dbf.Table("foreign.dbf", "name C(10); qty N(6,2); cnt N(4,0); when D; ok L",
                  dbf_type="db3", codepage="cp852")
table.open(mode=dbf.READ_WRITE)
table.append(("abc", 12.5, 7, datetime.date(2015, 3, 17), True))
table.append(("\u0105\u0119", -1.25, -3, None, False))
table.append(("third", 0, 0, None, None))
dbf.delete(table[1])
table.close()
print(open("foreign.dbf", "rb").read()[8])
)",
                                       &status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "193\n");  // 32 + 5 * 32 + 1: their header has no 0x00 after the 0x0D

  OPEN_TABLE("foreign", "", true);
  ASSERT_TRUE(AREA_USED());
  ASSERT_TRUE(handler_.seen.empty());
  EXPECT_EQ(RECORD_COUNT(), 3);
  // Field names match whatever their case, and positions count from 1: name, qty, cnt, when.
  EXPECT_EQ(FIELD_POS("when"), 4);
  GO_TOP();
  // Character values come back padded to the field's full width, here 10.
  EXPECT_EQ(FIELD_GET("NAME"), Value("abc       "));
  EXPECT_EQ(FIELD_GET("QTY"), Value(12.5));
  EXPECT_EQ(FIELD_GET("CNT"), Value(7));
  EXPECT_EQ(FIELD_GET("WHEN"), Value(Date{2015, 3, 17}));
  EXPECT_EQ(FIELD_GET("OK"), Value(true));
  EXPECT_FALSE(IS_DELETED());
  SKIP();
  EXPECT_EQ(FIELD_GET("NAME"), Value(std::string("\xA5\xA9        ", 10)));
  EXPECT_EQ(FIELD_GET("QTY"), Value(-1.25));
  EXPECT_EQ(FIELD_GET("CNT"), Value(-3));
  // The None that Python stored is a blank date on disk and reads as an empty Date.
  EXPECT_EQ(FIELD_GET("WHEN"), Value(Date{}));
  EXPECT_TRUE(IS_DELETED());
  // We change and append to their table; they read it back.
  ASSERT_TRUE(LOCK_RECORD());
  // Still on the second, deleted record, which the lock covers. 99.999 rounds to 100.00, exactly
  // the six characters that N(6,2) holds.
  FIELD_PUT("QTY", Value(99.999));
  // The new record becomes the current one, so the puts below go there; its QTY stays blank and
  // Python reads None.
  APPEND_BLANK();
  FIELD_PUT("NAME", Value("ours"));
  FIELD_PUT("OK", Value(true));
  CLOSE_TABLE();
  // No codepage is passed this time, so the letters decode only if the header still carries its
  // code page mark after our writes.
  const std::string reread = RunPython(R"(
import dbf
table = dbf.Table("foreign.dbf")
table.open(mode=dbf.READ_ONLY)
for record in table:
    print(repr(record.name.strip()), record.qty, record.ok, dbf.is_deleted(record))
table.close()
)",
                                       &status);
  ASSERT_EQ(status, 0) << reread;
  EXPECT_EQ(reread,
            "'abc' 12.5 True False\n"
            "'\u0105\u0119' 100.0 False True\n"
            "'third' 0.0 None False\n"
            "'ours' None True False\n");
}

}  // namespace
