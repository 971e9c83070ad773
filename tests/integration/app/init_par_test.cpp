// Loading the port parameters on one station: the first start, the rebuild of an older table,
// an empty table, the two faults the loader guards against, and tables it cannot use.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app_state.h"
#include "app/port_params.h"
#include "console/message_window.h"
#include "tests/integration/app/params_fixture.h"
#include "tests/support/forked_child.h"

namespace params_test {
namespace {

namespace fs = std::filesystem;
using app::INIT_PAR;
using app::State;

class InitPar : public ParamsTest {};

TEST_F(InitPar, FirstStartCreatesTheTableWithOneRecord) {
  EXPECT_TRUE(INIT_PAR());

  EXPECT_EQ(State().NCOM, 1);
  EXPECT_EQ(State().PREDKOSC, 9600);
  const std::string bytes = ReadFile("libramat.dbf");
  ASSERT_EQ(bytes.size(), 138u);  // 130-byte header, one 8-byte record, no end marker
  EXPECT_EQ(bytes.substr(130), std::string(" 1 9600 "));
  EXPECT_EQ(DbfreadRecords("libramat.dbf"), "COM1=1 PREDKOSC1=9600 X_X=''\n");
  EXPECT_FALSE(fs::exists("strukt01.dbf"));  // the builder's scratch file is gone again
  EXPECT_FALSE(fs::exists("xxx_.dbf"));
  EXPECT_TRUE(errors_.seen.empty());
  EXPECT_FALSE(tables::AREA_OF("par1"));  // the table is closed again
}

TEST_F(InitPar, LoadsTheStoredValuesAndKeepsTheCallersWorkarea) {
  WriteParamTable(3, 2400);
  tables::SELECT_AREA(7);

  EXPECT_TRUE(INIT_PAR());

  EXPECT_EQ(State().NCOM, 3);
  EXPECT_EQ(State().PREDKOSC, 2400);
  EXPECT_EQ(tables::CURRENT_AREA(), 7);
  EXPECT_EQ(ReadFile("libramat.dbf").size(), 139u);  // untouched: the end marker is still there
}

TEST_F(InitPar, RebuildsAnOlderTableKeepingItsRecordsAsXxx) {
  WriteOldParamTable("libramat.dbf", {4800});
  const std::string old_bytes = ReadFile("libramat.dbf");
  WriteFile("xxx_.dbf", "left over from an earlier rebuild");

  EXPECT_TRUE(INIT_PAR());

  EXPECT_EQ(ReadFile("xxx_.dbf"), old_bytes);
  // COM1 came over blank: it gets the port an add would have written instead of port 0.
  EXPECT_EQ(DbfreadRecords("libramat.dbf"), "COM1=1 PREDKOSC1=4800 X_X='x'\n");
  EXPECT_EQ(State().NCOM, 1);
  EXPECT_EQ(State().PREDKOSC, 4800);
  EXPECT_TRUE(errors_.seen.empty());

  // The next load finds the current structure and leaves both files alone.
  const std::string new_bytes = ReadFile("libramat.dbf");
  EXPECT_TRUE(INIT_PAR());
  EXPECT_EQ(ReadFile("libramat.dbf"), new_bytes);
  EXPECT_EQ(ReadFile("xxx_.dbf"), old_bytes);
}

TEST_F(InitPar, EmptyTableGetsItsRecordWithPortOneAndTheCurrentSpeed) {
  tables::CREATE_TABLE("libramat", ParameterFields());
  State().NCOM = 3;
  State().PREDKOSC = 4800;

  EXPECT_TRUE(INIT_PAR());

  EXPECT_EQ(DbfreadRecords("libramat.dbf"), "COM1=1 PREDKOSC1=4800 X_X=''\n");
  EXPECT_EQ(State().NCOM, 1);
  EXPECT_EQ(State().PREDKOSC, 4800);
}

// A create cut short leaves a file of no bytes; it holds nothing, so it is built again.
TEST_F(InitPar, ZeroLengthTableIsBuiltAgain) {
  WriteFile("libramat.dbf", "");
  State().PREDKOSC = 2400;

  EXPECT_TRUE(INIT_PAR());

  EXPECT_TRUE(errors_.seen.empty()) << errors_.seen.front().description;
  EXPECT_EQ(DbfreadRecords("libramat.dbf"), "COM1=1 PREDKOSC1=2400 X_X=''\n");
  EXPECT_EQ(State().NCOM, 1);
  EXPECT_EQ(State().PREDKOSC, 2400);
  EXPECT_FALSE(fs::exists("xxx_.dbf"));
}

// A first record with blank fields (an add cut short, or another station's add not yet filled
// in): a blank never replaces the value in force, and nobody holding the record's lock, the
// blanks get what the add would have written (port 1, the current speed).
TEST_F(InitPar, BlankFieldsOfTheFirstRecordAreCompletedNotLoaded) {
  struct Case {
    int port;   // 0: left blank
    int speed;  // 0: left blank
    const char* stored;
    int loaded_port;
  };
  const Case cases[] = {
      {0, 0, "COM1=1 PREDKOSC1=4800 X_X=''\n", 1},
      {0, 2400, "COM1=1 PREDKOSC1=2400 X_X=''\n", 1},
      {2, 0, "COM1=2 PREDKOSC1=4800 X_X=''\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.port) + "/" + std::to_string(c.speed));
    fs::remove("libramat.dbf");
    tables::CREATE_TABLE("libramat", ParameterFields());
    tables::SELECT_AREA(50);
    tables::OPEN_TABLE("libramat", "", false);
    tables::APPEND_BLANK();
    if (c.port != 0) tables::FIELD_PUT("COM1", tables::Value(c.port));
    if (c.speed != 0) tables::FIELD_PUT("PREDKOSC1", tables::Value(c.speed));
    tables::CLOSE_TABLE();
    State().NCOM = 3;
    State().PREDKOSC = 4800;

    EXPECT_TRUE(INIT_PAR());

    EXPECT_EQ(DbfreadRecords("libramat.dbf"), c.stored);
    EXPECT_EQ(State().NCOM, c.loaded_port);
    EXPECT_EQ(State().PREDKOSC, c.speed != 0 ? c.speed : 4800);
    EXPECT_TRUE(errors_.seen.empty());
  }
}

// Mended: when xxx_.dbf cannot be made, rebuilding would throw the old records away.
TEST_F(InitPar, KeepsAnOlderTableWhoseCopyCannotBeMade) {
  WriteOldParamTable("libramat.dbf", {4800});
  const std::string old_bytes = ReadFile("libramat.dbf");
  fs::create_directory("xxx_.dbf");  // neither deleted nor replaceable by a rename
  WriteFile("xxx_.dbf/keep", "x");

  EXPECT_TRUE(INIT_PAR());

  EXPECT_EQ(ReadFile("libramat.dbf"), old_bytes);
  EXPECT_TRUE(fs::is_directory("xxx_.dbf"));
  EXPECT_EQ(State().NCOM, 1);  // the old table has no port: the value in force stays
  EXPECT_EQ(State().PREDKOSC, 4800);
  EXPECT_TRUE(errors_.seen.empty()) << errors_.seen.front().description;
}

// Mended: with no record and no way to add one, the blank end-of-file values (port 0, speed 0)
// must not replace the values in force.
TEST_F(InitPar, KeepsTheValuesWhenTheFirstRecordCannotBeAdded) {
  tables::CREATE_TABLE("libramat", ParameterFields());
  State().NCOM = 3;
  State().PREDKOSC = 2400;
  testing_support::ForkedChild other([](testing_support::ForkedChild& child) {
    tables::SELECT_AREA(1);
    tables::OPEN_TABLE("libramat", "", true);
    if (!tables::LOCK_FILE()) return std::string("no file lock");
    child.Signal();
    child.Wait();
    tables::CLOSE_TABLE();
    return std::string("held");
  });
  ASSERT_TRUE(other.Wait()) << other.Result();

  EXPECT_FALSE(INIT_PAR());
  other.Signal();
  EXPECT_EQ(other.Result(), "held");

  EXPECT_EQ(State().NCOM, 3);
  EXPECT_EQ(State().PREDKOSC, 2400);
  EXPECT_GE(keys_->waited_ms(), 10000);  // ADD_REC kept trying for its ten seconds
  EXPECT_EQ(DbfreadRecords("libramat.dbf"), "");
  EXPECT_EQ(ReadFile("libramat.dbf").size(), 131u);
}

// Tables the loader cannot use: the values in force stay, the file stays as it was, and the
// message window names the table (after the table layer's own dialog where it raises one).
struct BadTable {
  const char* name;
  void (*make)();
  const char* raised;  // the table layer's error, or "" when it stays silent
};

void MakeCorrupt() { WriteFile("libramat.dbf", std::string(200, '\x7f')); }
void MakeDirectory() {
  fs::create_directory("libramat.dbf");
  WriteFile("libramat.dbf/keep", "x");
}

class InitParBadTable : public InitPar, public ::testing::WithParamInterface<BadTable> {};

TEST_P(InitParBadTable, KeepsTheValuesAndTheFile) {
  GetParam().make();
  const std::string before = ReadFile("libramat.dbf");
  State().NCOM = 3;
  State().PREDKOSC = 2400;

  EXPECT_FALSE(INIT_PAR());

  EXPECT_EQ(State().NCOM, 3);
  EXPECT_EQ(State().PREDKOSC, 2400);
  EXPECT_EQ(ReadFile("libramat.dbf"), before);
  EXPECT_EQ(fs::is_directory("libramat.dbf"), std::string(GetParam().name) == "directory");
  EXPECT_FALSE(fs::exists("xxx_.dbf"));
  EXPECT_NE(ShownRow(console::kMessageTextRow).find("Problem z plikiem: libramat.dbf"),
            std::string::npos)
      << ShownRow(console::kMessageTextRow);
  const std::string raised = GetParam().raised;
  for (const tables::ErrorRecord& record : errors_.seen) EXPECT_EQ(record.description, raised);
  EXPECT_EQ(errors_.seen.empty(), raised.empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, InitParBadTable,
                         ::testing::Values(BadTable{"corrupt", MakeCorrupt, "Corruption detected"},
                                           BadTable{"directory", MakeDirectory, ""}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace params_test
