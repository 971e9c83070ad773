// Two stations in one directory: another process holds the parameter table open, exclusively,
// or holds its record lock, or this station may only read the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/app_state.h"
#include "app/port_params.h"
#include "app/scale_commands.h"
#include "console/message_window.h"
#include "tests/integration/app/params_fixture.h"
#include "tests/support/forked_child.h"

namespace params_test {
namespace {

namespace fs = std::filesystem;
using app::INIT_PAR;
using app::State;
using testing_support::ForkedChild;

// The other station: opens the table, optionally locks its first record, and holds everything
// until told to let go.
enum class Hold { kShared, kExclusive, kRecordLock };

std::string HoldTable(ForkedChild& child, Hold hold) {
  tables::SELECT_AREA(1);
  tables::OPEN_TABLE("libramat", "", hold != Hold::kExclusive);
  if (!tables::AREA_USED()) return "open failed";
  if (hold == Hold::kRecordLock) {
    tables::GO_TOP();
    if (!tables::LOCK_RECORD()) return "no record lock";
  }
  child.Signal();
  child.Wait();
  tables::CLOSE_TABLE();
  return "held";
}

class TwoStations : public ParamsTest {
 protected:
  std::string MessageRow() const { return ShownRow(console::kMessageTextRow); }
};

TEST_F(TwoStations, TableHeldOpenElsewhereIsLoadedWithoutTheStructureCheck) {
  WriteParamTable(2, 4800);
  ForkedChild other([](ForkedChild& child) { return HoldTable(child, Hold::kShared); });
  ASSERT_TRUE(other.Wait()) << other.Result();

  EXPECT_TRUE(INIT_PAR());
  other.Signal();
  EXPECT_EQ(other.Result(), "held");

  EXPECT_EQ(State().NCOM, 2);
  EXPECT_EQ(State().PREDKOSC, 4800);
  // The exclusive attempt showed its notice while it waited its one second, then gave up.
  EXPECT_GE(keys_->waited_ms(), 1000);
  EXPECT_NE(MessageRow().find("Otwieram plik libramat.dbf"), std::string::npos) << MessageRow();
  EXPECT_EQ(console::GetScreen().RowText(console::kMessageTextRow), std::string(80, ' '));
  EXPECT_TRUE(errors_.seen.empty());
}

TEST_F(TwoStations, OlderTableHeldOpenElsewhereIsNotRebuilt) {
  WriteOldParamTable("libramat.dbf", {4800});
  const std::string old_bytes = ReadFile("libramat.dbf");
  ForkedChild other([](ForkedChild& child) { return HoldTable(child, Hold::kShared); });
  ASSERT_TRUE(other.Wait()) << other.Result();

  EXPECT_TRUE(INIT_PAR());
  other.Signal();
  EXPECT_EQ(other.Result(), "held");

  EXPECT_EQ(ReadFile("libramat.dbf"), old_bytes);
  EXPECT_FALSE(fs::exists("xxx_.dbf"));
  EXPECT_EQ(State().NCOM, 1);  // no port field to load: the value in force stays
  EXPECT_EQ(State().PREDKOSC, 4800);
  EXPECT_TRUE(errors_.seen.empty());

  // Once the other station has let go, the next load rebuilds it.
  EXPECT_TRUE(INIT_PAR());
  EXPECT_EQ(ReadFile("xxx_.dbf"), old_bytes);
  EXPECT_EQ(State().NCOM, 0);
}

TEST_F(TwoStations, TableHeldExclusivelyElsewhereKeepsTheValues) {
  WriteParamTable(2, 4800);
  State().NCOM = 3;
  State().PREDKOSC = 2400;
  ForkedChild other([](ForkedChild& child) { return HoldTable(child, Hold::kExclusive); });
  ASSERT_TRUE(other.Wait()) << other.Result();

  EXPECT_FALSE(INIT_PAR());
  other.Signal();
  EXPECT_EQ(other.Result(), "held");

  EXPECT_EQ(State().NCOM, 3);
  EXPECT_EQ(State().PREDKOSC, 2400);
  EXPECT_NE(MessageRow().find("Problem z plikiem: libramat.dbf"), std::string::npos)
      << MessageRow();
  EXPECT_TRUE(errors_.seen.empty());  // the sharing conflict is silent
}

// A station whose user may only read the file: as root the file's permissions do not count, so
// the load runs in a child process that has given up root.
TEST_F(TwoStations, ReadOnlyTableKeepsTheValuesAndTheFile) {
  WriteParamTable(2, 4800);
  const std::string before = ReadFile("libramat.dbf");
  ASSERT_EQ(chmod("libramat.dbf", 0444), 0);
  ASSERT_EQ(chmod(".", 0755), 0);
  ForkedChild station([this](ForkedChild&) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return std::string("setuid");
    State().NCOM = 3;
    State().PREDKOSC = 2400;
    const bool loaded = INIT_PAR();
    const bool told = MessageRow().find("Problem z plikiem: libramat.dbf") != std::string::npos;
    return std::string(loaded ? "loaded" : "not loaded") + " " + std::to_string(State().NCOM) +
           " " + std::to_string(State().PREDKOSC) + (told ? " told" : " silent") + " " +
           std::to_string(errors_.seen.size()) + " errors";
  });
  EXPECT_EQ(station.Result(), "not loaded 3 2400 told 0 errors");
  EXPECT_EQ(ReadFile("libramat.dbf"), before);
}

TEST_F(TwoStations, RecordLockedElsewhereStoresNothingButTheNewValuesHold) {
  WriteParamTable(1, 9600);
  const std::string stored = ReadFile("libramat.dbf");
  platform::PseudoTerminal& scale = AddScale(1);
  ForkedChild other([](ForkedChild& child) { return HoldTable(child, Hold::kRecordLock); });
  ASSERT_TRUE(other.Wait()) << other.Result();
  keys_->PushText("\r2400\r");

  app::PARAMETR_NCOM();
  other.Signal();
  EXPECT_EQ(other.Result(), "held");

  EXPECT_EQ(ReadFile("libramat.dbf"), stored);
  EXPECT_GE(keys_->waited_ms(), 10000);  // REC_LOCK kept trying for its ten seconds
  EXPECT_EQ(State().PREDKOSC, 2400);
  EXPECT_EQ(Received(scale), "C0\r\n");
  platform::SerialLineSettings line;
  ASSERT_TRUE(scale.GetLineSettings(&line));
  EXPECT_EQ(line.baud_rate, 2400);
  EXPECT_TRUE(errors_.seen.empty());

  // The shutdown load brings the stored speed back.
  EXPECT_TRUE(INIT_PAR());
  EXPECT_EQ(State().PREDKOSC, 9600);
}

}  // namespace
}  // namespace params_test
