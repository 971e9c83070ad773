// Workareas, creating, opening, positioning and fields, with the files checked byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/lifecycle.h"
#include "tables/tables.h"
#include "tests/support/process_state.h"
#include "tests/support/table_fixture.h"

namespace {

using namespace tables;
using table_testing::Hex;
using table_testing::ParameterFields;
using table_testing::ReadFile;
using table_testing::TableTest;
using table_testing::WriteFile;

// Adds nothing to the fixture but a suite name. The inherited handler_ records raised errors, and
// clock_ lets a test move the date.
class TableAccess : public TableTest {};

// Tests forget the registered hooks between them; a table opened afterwards must still be closed
// when the program ends.
TEST_F(TableAccess, ShutdownClosesTablesAfterTheHooksWereForgotten) {
  CREATE_TABLE("libramat", ParameterFields());
  OPEN_TABLE("libramat", "", false);
  CloseAllTables();
  // The first open may already have registered the closing hook, and this drops it. The open in
  // area 3 must register it again; a registration remembered as done would leave that table open
  // at shutdown.
  testing_support::ResetLifecycle();
  SELECT_AREA(3);
  OPEN_TABLE("libramat", "", false);
  platform::RunShutdown();
  // Selected again so that the check looks at the right area, whichever one the shutdown leaves
  // current.
  SELECT_AREA(3);
  EXPECT_FALSE(AREA_USED());
  testing_support::ResetLifecycle();
}

TEST_F(TableAccess, CreatesTheParameterTableByteForByte) {
  SELECT_AREA(7);
  CREATE_TABLE("LIBRAMAT", ParameterFields());
  // Creating a table neither moves the selection nor leaves the new table open in it.
  EXPECT_EQ(CURRENT_AREA(), 7);
  EXPECT_FALSE(AREA_USED());
  EXPECT_FALSE(NET_ERROR());
  const std::string bytes = ReadFile("libramat.dbf");  // the file-name rule lower-cases on disk
  // 32 bytes of file header, three 32-byte field descriptors, two closing bytes and the end
  // marker: 32 + 96 + 2 + 1 = 131.
  ASSERT_EQ(bytes.size(), 131u);
  // Version byte, date of last change (year less 1900, month, day), a four-byte record count, then
  // two little-endian lengths: header 0x82 = 130 and record 8, which is the deletion flag plus
  // widths 1, 5 and 1.
  EXPECT_EQ(Hex(bytes.substr(0, 12)), "03 73 03 11 00 00 00 00 82 00 08 00");
  EXPECT_EQ(bytes.substr(12, 20), std::string(20, '\0'));
  EXPECT_EQ(bytes.substr(32, 11), std::string("COM1\0\0\0\0\0\0\0", 11));
  // Type letter N, four zero bytes, width 1, decimals 0. The type sits 11 bytes into a descriptor,
  // right after the zero-padded name.
  EXPECT_EQ(Hex(bytes.substr(43, 7)), "4E 00 00 00 00 01 00");
  EXPECT_EQ(bytes.substr(64, 11), std::string("PREDKOSC1\0\0", 11));
  EXPECT_EQ(Hex(bytes.substr(75, 7)), "4E 00 00 00 00 05 00");
  EXPECT_EQ(bytes.substr(96, 11), std::string("X_X\0\0\0\0\0\0\0\0", 11));
  EXPECT_EQ(Hex(bytes.substr(107, 7)), "43 00 00 00 00 01 00");
  // The header ends with 0D and an extra zero, which is why records start at 130 and not 129; 1A
  // is the end marker.
  EXPECT_EQ(Hex(bytes.substr(128)), "0D 00 1A");
  EXPECT_TRUE(handler_.seen.empty());
}

TEST_F(TableAccess, EmptyTableReadsAsBlankEndOfFile) {
  CREATE_TABLE("libramat", ParameterFields());
  SELECT_AREA(200);
  OPEN_TABLE("libramat", "par1", true);
  ASSERT_TRUE(AREA_USED());
  EXPECT_EQ(AREA_ALIAS(), "PAR1");
  GO_TOP();
  EXPECT_TRUE(AT_EOF());
  // End of file stands one past the last record, so an empty table is at record 1. Blank fields
  // still read by type: 0 for a number, a full-width blank for text.
  EXPECT_EQ(RECORD_NO(), 1);
  EXPECT_EQ(FIELD_GET("COM1"), Value(0));
  EXPECT_EQ(FIELD_GET("X_X"), Value(" "));
  // Storing at end of file stores nothing and raises nothing.
  FIELD_PUT("COM1", Value(3));
  EXPECT_EQ(FIELD_GET("COM1"), Value(0));
  EXPECT_TRUE(handler_.seen.empty());
  CLOSE_TABLE();
  EXPECT_EQ(ReadFile("libramat.dbf").size(), 131u);
}

TEST_F(TableAccess, FieldPositionsMatchWholeNamesInAnyCase) {
  CREATE_TABLE("libramat", ParameterFields());
  EXPECT_EQ(FIELD_POS("COM1"), 0);  // no table open
  OPEN_TABLE("libramat", "", false);
  EXPECT_EQ(AREA_ALIAS(), "LIBRAMAT");
  EXPECT_EQ(FIELD_POS("com1"), 1);
  // Trailing blanks are dropped before the comparison, leading ones are not, as the " COM1" case
  // below shows.
  EXPECT_EQ(FIELD_POS("predkosc1  "), 2);
  EXPECT_EQ(FIELD_POS("X_X"), 3);
  EXPECT_EQ(FIELD_POS("COM"), 0);
  EXPECT_EQ(FIELD_POS("COM12"), 0);
  EXPECT_EQ(FIELD_POS(" COM1"), 0);
}

TEST_F(TableAccess, SharedAppendWritesTheRecordAndHeaderAtOnceWithoutEndMarker) {
  CREATE_TABLE("libramat", ParameterFields());
  SELECT_AREA(200);
  OPEN_TABLE("libramat", "par1", true);
  APPEND_BLANK();
  ASSERT_FALSE(NET_ERROR());
  // Another reader sees the blank record and the count at once.
  std::string seen = ReadFile("libramat.dbf");
  // The record takes the place of the end marker at offset 130, and a shared append writes no new
  // marker: 130 + 8 = 138.
  ASSERT_EQ(seen.size(), 138u);
  EXPECT_EQ(seen[4], 1);
  EXPECT_EQ(seen.substr(130), std::string(8, ' '));
  FIELD_PUT("COM1", Value(1));
  FIELD_PUT("PREDKOSC1", Value(9600));
  UNLOCK_ALL();
  const std::string bytes = ReadFile("libramat.dbf");
  ASSERT_EQ(bytes.size(), 138u);
  // Deletion flag (blank), COM1 "1", PREDKOSC1 right-aligned as " 9600", and X_X still blank.
  EXPECT_EQ(Hex(bytes.substr(130)), "20 31 20 39 36 30 30 20");
  EXPECT_EQ(Hex(bytes.substr(4, 4)), "01 00 00 00");
  CLOSE_TABLE();
  EXPECT_EQ(ReadFile("libramat.dbf"), bytes);  // closing rewrites nothing
  EXPECT_TRUE(handler_.seen.empty());
}

TEST_F(TableAccess, ExclusiveAppendWritesHeaderAndEndMarkerAtClose) {
  CREATE_TABLE("libramat", ParameterFields());
  OPEN_TABLE("libramat", "par1", false);
  APPEND_BLANK();
  FIELD_PUT("COM1", Value(1));
  FIELD_PUT("PREDKOSC1", Value(9600));
  UNLOCK_ALL();
  // An exclusive user has no other readers to inform, so the stored count stays 0 until the close.
  EXPECT_EQ(ReadFile("libramat.dbf")[4], 0);  // the header waits for the close
  CLOSE_TABLE();
  const std::string bytes = ReadFile("libramat.dbf");
  // One byte more than after the shared append: 130 + 8 + 1, the last being the end marker.
  ASSERT_EQ(bytes.size(), 139u);
  EXPECT_EQ(Hex(bytes.substr(130)), "20 31 20 39 36 30 30 20 1A");
  EXPECT_EQ(Hex(bytes.substr(4, 4)), "01 00 00 00");
}

TEST_F(TableAccess, ChangingARecordLeavesTheHeaderAlone) {
  CREATE_TABLE("libramat", ParameterFields());
  OPEN_TABLE("libramat", "par1", true);
  APPEND_BLANK();
  CLOSE_TABLE();
  const std::string header = ReadFile("libramat.dbf").substr(0, 32);
  // A header rewritten from here on would carry a different date, so the byte comparison below
  // would catch it.
  clock_.Advance(3LL * 24 * 3600 * 1000);  // another day
  OPEN_TABLE("libramat", "par1", true);
  GO_TOP();
  // In a shared table a store needs the record locked; without this, FIELD_PUT raises "Lock
  // required".
  ASSERT_TRUE(LOCK_RECORD());
  FIELD_PUT("COM1", Value(2));
  CLOSE_TABLE();
  const std::string bytes = ReadFile("libramat.dbf");
  EXPECT_EQ(bytes.substr(0, 32), header);
  // Offset 130 holds the deletion flag, so COM1 is the byte after it.
  EXPECT_EQ(bytes[131], '2');
}

TEST_F(TableAccess, StoredNumbersFollowTheFieldWidth) {
  CREATE_TABLE("n", {{"FIVE", "N", 5, 0},
                     {"THREE", "N", 3, 0},
                     {"DEC", "N", 6, 2},
                     {"TEXT", "C", 4, 0},
                     {"FLAG", "L", 1, 0},
                     {"DAY", "D", 8, 0}});
  OPEN_TABLE("n", "", false);
  APPEND_BLANK();
  // No decimals in this field: 2.5 is rounded to 3 and stored right-aligned as "  3".
  FIELD_PUT("THREE", Value(2.5));
  FIELD_PUT("DEC", Value(-1.25));
  FIELD_PUT("TEXT", Value("abcdef"));
  FIELD_PUT("FLAG", Value(true));
  FIELD_PUT("DAY", Value(Date{2015, 3, 17}));
  EXPECT_TRUE(handler_.seen.empty());
  // Six digits do not fit five places. The error is raised and the field is still changed: it is
  // filled with asterisks, as the bytes at the end show.
  FIELD_PUT("FIVE", Value(123456));
  ASSERT_EQ(handler_.seen.size(), 1u);
  EXPECT_EQ(handler_.seen[0].description, "Data width error");
  EXPECT_EQ(handler_.seen[0].generic_code, 34);
  EXPECT_FALSE(handler_.seen[0].can_retry);
  EXPECT_TRUE(handler_.seen[0].can_default);
  // A value of the wrong type is refused before anything is stored, so the asterisks stay.
  FIELD_PUT("FIVE", Value("12"));
  ASSERT_EQ(handler_.seen.size(), 2u);
  EXPECT_EQ(handler_.seen[1].description, "Data type error");
  EXPECT_EQ(handler_.seen[1].generic_code, 33);
  // Text that is too long is cut to the field width without an error.
  EXPECT_EQ(FIELD_GET("TEXT"), Value("abcd"));
  EXPECT_EQ(FIELD_GET("DEC"), Value(-1.25));
  EXPECT_EQ(FIELD_GET("DAY"), Value(Date{2015, 3, 17}));
  CLOSE_TABLE();
  const std::string bytes = ReadFile("n.dbf");
  // The first record follows the file header, six descriptors and the two closing bytes: 32 + 192
  // + 2 = 226.
  const size_t record = 32 + 6 * 32 + 2;
  EXPECT_EQ(bytes.substr(record, 1 + 5 + 3 + 6 + 4 + 1 + 8), " *****  3 -1.25abcdT20150317");
}

TEST_F(TableAccess, RecordCountComesFromTheFileSize) {
  CREATE_TABLE("libramat", ParameterFields());
  std::string bytes = ReadFile("libramat.dbf");
  bytes.pop_back();  // the end marker
  bytes += " 1 9600 ";
  bytes += " 2 4800 ";
  bytes += " 3 48";  // a partly written third record
  bytes[4] = 7;      // a stored count that disagrees
  WriteFile("libramat.dbf", bytes);
  OPEN_TABLE("libramat", "", true);
  // The data part is 8 + 8 + 5 = 21 bytes, and 21 / 8 gives two whole records. Neither the partial
  // third nor the stored 7 counts.
  EXPECT_EQ(RECORD_COUNT(), 2);
  GO_TO(2);
  EXPECT_EQ(FIELD_GET("PREDKOSC1"), Value(4800));
  SKIP();
  EXPECT_TRUE(AT_EOF());
  EXPECT_EQ(RECORD_NO(), 3);
  // Records added by another writer become reachable without reopening.
  WriteFile("libramat.dbf", bytes.substr(0, 130 + 16) + " 3 1200 " + " 4 2400 ");
  // The file now has 32 data bytes, four records, so a count kept from the open would put this
  // move at end of file.
  GO_TO(4);
  EXPECT_FALSE(AT_EOF());
  EXPECT_EQ(FIELD_GET("PREDKOSC1"), Value(2400));
  EXPECT_EQ(RECORD_COUNT(), 4);
}

TEST_F(TableAccess, WorkareaSelectionFollowsTheNumberRules) {
  CREATE_TABLE("a", {{"X", "C", 1, 0}});
  SELECT_AREA(1);
  OPEN_TABLE("a", "first", true);
  SELECT_AREA(2);
  // The same file may be open in two areas at once, provided both opens are shared and the aliases
  // differ.
  OPEN_TABLE("a", "second", true);
  SELECT_AREA(65535);
  EXPECT_EQ(CURRENT_AREA(), 65535);
  EXPECT_FALSE(AREA_USED());
  for (long long outside : {0LL, -1LL, 65536LL}) {
    SELECT_AREA(outside);
    // A number outside 1 to 65535 selects the lowest free area. Areas 1 and 2 hold tables, so it
    // is 3, and it stays 3 on each pass because selecting an area does not occupy it.
    EXPECT_EQ(CURRENT_AREA(), 3) << outside;
  }
  EXPECT_EQ(AREA_OF("second"), 2);
  EXPECT_EQ(AREA_OF("third"), 0);
  SELECT_AREA(1);
  CLOSE_TABLE();
  SELECT_AREA(0);
  // Area 1 was freed just above, so it is now the lowest free one.
  EXPECT_EQ(CURRENT_AREA(), 1);
  CloseAllTables();
  EXPECT_EQ(CURRENT_AREA(), 1);
  EXPECT_EQ(AREA_OF("second"), 0);
}

TEST_F(TableAccess, AliasesMustBeLegalAndUnique) {
  CREATE_TABLE("a", {{"X", "C", 1, 0}});
  CREATE_TABLE("9lives", {{"X", "C", 1, 0}});
  SELECT_AREA(1);
  OPEN_TABLE("a", "  par1 ignored", true);
  // The alias is the first word of the argument, upper-cased; leading blanks and whatever follows
  // the word are dropped.
  EXPECT_EQ(AREA_ALIAS(), "PAR1");
  struct Case {
    const char* file;
    const char* alias;
    const char* error;
  };
  const Case cases[] = {
      {"a", "Par1", "Alias already in use"},
      {"a", "1par", "Illegal characters in alias"},
      {"a", "pa-r", "Illegal characters in alias"},
      {"9lives", "", "Illegal characters in alias"},  // the base name is no alias
  };
  SELECT_AREA(2);
  for (const Case& c : cases) {
    handler_.seen.clear();
    OPEN_TABLE(c.file, c.alias, true);
    EXPECT_FALSE(AREA_USED()) << c.alias;
    // A bad alias is a mistake in the call, not a busy file, so the network flag must stay clear;
    // callers that retry on that flag would otherwise retry in vain.
    EXPECT_FALSE(NET_ERROR()) << c.alias;
    ASSERT_EQ(handler_.seen.size(), 1u) << c.alias;
    EXPECT_EQ(handler_.seen[0].description, c.error);
    EXPECT_TRUE(handler_.seen[0].can_default);
  }
  // An explicit alias replaces the one taken from the file name, so a file starting with a digit
  // can be opened. An underscore may come first.
  OPEN_TABLE("9lives", "_nine", true);
  EXPECT_TRUE(AREA_USED());
}

TEST_F(TableAccess, AMissingFileIsAnOpenErrorThatCanBeRetried) {
  handler_.answers = {ErrorAnswer::kRetry, ErrorAnswer::kRetry};
  SELECT_AREA(5);
  OPEN_TABLE("missing", "", true);
  ASSERT_EQ(handler_.seen.size(), 3u);  // two retries, then the default
  const ErrorRecord& record = handler_.seen[0];
  EXPECT_EQ(record.description, "Open error");
  EXPECT_EQ(record.generic_code, 21);
  EXPECT_EQ(record.system.code, 2);
  EXPECT_EQ(record.operation, "missing.dbf");
  EXPECT_TRUE(record.can_retry && record.can_default);
  // The flag is set for a missing file too, so on its own it does not tell that another user holds
  // the table.
  EXPECT_TRUE(NET_ERROR());
  EXPECT_FALSE(AREA_USED());

  // A retry that finds the file succeeds.
  handler_.seen.clear();
  handler_.answers = {ErrorAnswer::kRetry};
  // The handler runs in the middle of OPEN_TABLE and creates the missing file there, so the open
  // must carry on correctly in its own area after a nested table call.
  tables::SetErrorHandler([this](const ErrorRecord& raised) {
    handler_.seen.push_back(raised);
    CREATE_TABLE("late", {{"X", "C", 1, 0}});
    return ErrorAnswer::kRetry;
  });
  OPEN_TABLE("late", "", true);
  EXPECT_EQ(handler_.seen.size(), 1u);
  EXPECT_TRUE(AREA_USED());
  EXPECT_FALSE(NET_ERROR());
}

TEST_F(TableAccess, AccessDeniedIsReportedAsASharingViolation) {
  // A directory cannot be opened for writing: access denied, even for root.
  ASSERT_EQ(mkdir("locked.dbf", 0777), 0);
  OPEN_TABLE("locked", "", true);
  ASSERT_EQ(handler_.seen.size(), 1u);
  EXPECT_EQ(handler_.seen[0].description, "Open error");
  // The same code as for a table held by another user.
  EXPECT_EQ(handler_.seen[0].system.code, 32);
  EXPECT_TRUE(NET_ERROR());
  EXPECT_FALSE(AREA_USED());
}

TEST_F(TableAccess, TwoWorkareasOfOneProcessKeepTheSharingModes) {
  CREATE_TABLE("t", {{"X", "C", 1, 0}});
  SELECT_AREA(1);
  OPEN_TABLE("t", "one", false);
  ASSERT_TRUE(AREA_USED());
  SELECT_AREA(2);
  // Both opens come from one process, so this passes only if the sharing lock belongs to the open
  // file and not to the process.
  OPEN_TABLE("t", "two", true);
  EXPECT_FALSE(AREA_USED());
  EXPECT_TRUE(NET_ERROR());
  ASSERT_EQ(handler_.seen.size(), 1u);
  EXPECT_EQ(handler_.seen[0].description, "Open error");
  EXPECT_EQ(handler_.seen[0].system.code, 32);
  // Shared opens live side by side; an exclusive one is refused while they stand.
  SELECT_AREA(1);
  CLOSE_TABLE();
  OPEN_TABLE("t", "one", true);
  SELECT_AREA(2);
  OPEN_TABLE("t", "two", true);
  EXPECT_TRUE(AREA_USED());
  SELECT_AREA(3);
  OPEN_TABLE("t", "three", false);
  EXPECT_FALSE(AREA_USED());
  EXPECT_TRUE(NET_ERROR());
  // Creating a table that is open elsewhere does not empty it under its users.
  handler_.seen.clear();
  CREATE_TABLE("t", {{"Y", "N", 2, 0}});
  ASSERT_EQ(handler_.seen.size(), 1u);
  EXPECT_EQ(handler_.seen[0].description, "Create error");
  // The create meets the same sharing check as an open. Area 1 still finds field X afterwards, so
  // the old structure was not replaced.
  EXPECT_EQ(handler_.seen[0].system.code, 32);
  SELECT_AREA(1);
  EXPECT_EQ(FIELD_POS("X"), 1);
}

TEST_F(TableAccess, CorruptFilesAreReportedAndNotOpened) {
  CREATE_TABLE("good", ParameterFields());
  const std::string good = ReadFile("good.dbf");
  // Returns a copy of the valid file with one byte changed, so each case breaks a single rule of
  // the format.
  auto with = [&](size_t at, char value) {
    std::string bytes = good;
    bytes[at] = value;
    return bytes;
  };
  // Offsets are those of the header: 128 is the 0D after three descriptors, 32 + 11 the type of
  // the first field, 10 the record length. Setting byte 9, the high byte of the header length, to
  // 0x10 makes it 0x1082 = 4226 in a file of 131 bytes.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"short header", good.substr(0, 20)},
      {"wrong version", with(0, 0x02)},
      {"no terminator", with(128, 0x20)},
      {"unknown type", with(32 + 11, 'M')},
      {"header beyond the file", with(9, 0x10)},
      {"record length 0", with(10, 0)},
      {"random bytes", std::string("\x03\x9f\x11\xee\x00\x00\xff\xff\x12\x34\x56", 11)},
  };
  for (const auto& [what, bytes] : cases) {
    handler_.seen.clear();
    WriteFile("bad.dbf", bytes);
    OPEN_TABLE("bad", "", true);
    EXPECT_FALSE(AREA_USED()) << what;
    EXPECT_TRUE(NET_ERROR()) << what;
    ASSERT_EQ(handler_.seen.size(), 1u) << what;
    EXPECT_EQ(handler_.seen[0].description, "Corruption detected") << what;
    EXPECT_EQ(handler_.seen[0].generic_code, 32);
    EXPECT_TRUE(handler_.seen[0].can_retry && handler_.seen[0].can_default);
  }
  // A retry reads the header again.
  WriteFile("bad.dbf", with(0, 0x02));
  handler_.seen.clear();
  // Repairs the file between the two attempts. A header remembered from the first read would raise
  // the error again.
  tables::SetErrorHandler([&](const ErrorRecord& record) {
    handler_.seen.push_back(record);
    WriteFile("bad.dbf", good);
    return ErrorAnswer::kRetry;
  });
  OPEN_TABLE("bad", "", true);
  EXPECT_EQ(handler_.seen.size(), 1u);
  EXPECT_TRUE(AREA_USED());
}

TEST_F(TableAccess, GuardedOperationsRaiseTheirErrors) {
  CREATE_TABLE("t", ParameterFields());
  SELECT_AREA(9);
  GO_TOP();
  FIELD_PUT("COM1", Value(1));
  EXPECT_EQ(FIELD_GET("COM1"), Value());
  EXPECT_TRUE(AT_EOF());
  EXPECT_EQ(RECORD_NO(), 0);
  // Five calls, three errors: GO_TOP, FIELD_PUT and FIELD_GET need a table, while AT_EOF and
  // RECORD_NO answer true and 0 quietly.
  EXPECT_EQ(handler_.Descriptions(),
            (std::vector<std::string>{"Workarea not in use", "Workarea not in use",
                                      "Workarea not in use"}));

  OPEN_TABLE("t", "", true);
  APPEND_BLANK();
  // Gives up the lock that APPEND_BLANK took on the new record.
  UNLOCK_ALL();
  handler_.seen.clear();
  FIELD_PUT("COM1", Value(1));  // shared, and the lock is gone
  ASSERT_EQ(handler_.seen.size(), 1u);
  EXPECT_EQ(handler_.seen[0].description, "Lock required");
  EXPECT_FALSE(handler_.seen[0].can_retry || handler_.seen[0].can_default);
  EXPECT_EQ(FIELD_GET("COM1"), Value(0));
  FIELD_GET("NOSUCH");
  EXPECT_EQ(handler_.seen.back().description, "Argument error");

  // Opened in the same area without a close, so it takes the place of the shared table.
  OPEN_TABLE_READ_ONLY("t", "");
  handler_.seen.clear();
  GO_TOP();
  FIELD_PUT("COM1", Value(1));
  APPEND_BLANK();
  EXPECT_EQ(handler_.Descriptions(),
            (std::vector<std::string>{"Write not allowed", "Write not allowed"}));
  // The refused append added nothing; the one record is from the shared open above.
  EXPECT_EQ(RECORD_COUNT(), 1);

  handler_.seen.clear();
  // A row with three values instead of four is an argument error. An unknown type letter in a
  // complete row is a create error, offers neither retry nor default, and leaves no file.
  CREATE_TABLE("u", {{"A", "C", 1}});
  CREATE_TABLE("u", {{"A", "Q", 1, 0}});
  EXPECT_EQ(handler_.Descriptions(), (std::vector<std::string>{"Argument error", "Create error"}));
  EXPECT_FALSE(handler_.seen[1].can_retry || handler_.seen[1].can_default);
  EXPECT_FALSE(platform::Exists("u.dbf"));
  EXPECT_EQ(CURRENT_AREA(), 9);
}

TEST_F(TableAccess, StructureTableIsCreatedAndOpenedExclusively) {
  SELECT_AREA(90);
  CREATE_STRUCTURE_TABLE("strukt07");
  ASSERT_TRUE(AREA_USED());
  EXPECT_EQ(AREA_ALIAS(), "STRUKT07");
  EXPECT_EQ(FIELD_POS("FIELD_NAME"), 1);
  EXPECT_EQ(FIELD_POS("FIELD_DEC"), 4);
  const std::string bytes = ReadFile("strukt07.dbf");
  // Four descriptors this time: 32 + 128 + 2 closing bytes + the end marker = 163.
  ASSERT_EQ(bytes.size(), 32u + 4 * 32 + 3);
  // The deletion flag and four fields of widths 10, 1, 3 and 3 make 18.
  EXPECT_EQ(bytes[10], 1 + 10 + 1 + 3 + 3);
  // Exclusive: a second open is refused.
  SELECT_AREA(91);
  // Uses another alias so that the refusal comes from the exclusive open and not from a duplicate
  // alias.
  OPEN_TABLE("strukt07", "other", true);
  EXPECT_TRUE(NET_ERROR());
}

TEST_F(TableAccess, TablesAreClosedWhenTheProgramEnds) {
  CREATE_TABLE("t", ParameterFields());
  // Empties the output buffers before the fork; otherwise the child would hold a copy and could
  // print the same text again.
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SELECT_AREA(3);
    OPEN_TABLE("t", "", false);
    APPEND_BLANK();
    FIELD_PUT("COM1", Value(4));
    // The table is deliberately left open here, so closing it falls to the end of the program.
    // Exit code 3 tells the parent that the open itself failed.
    platform::EndProgram(AREA_USED() ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string bytes = ReadFile("t.dbf");
  // Size, count and end marker are those of a proper exclusive close: 130 + 8 + 1 bytes. Without
  // the close the count would still be 0.
  ASSERT_EQ(bytes.size(), 139u);
  EXPECT_EQ(bytes[131], '4');
  EXPECT_EQ(bytes[4], 1);
  EXPECT_EQ(bytes.back(), 0x1A);
}

}  // namespace
