// Two stations in one directory: another process holds the parameter table open, exclusively,
// or holds its record lock, or this station may only read the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/port_params.h"
#include "app/scale_commands.h"
#include "console/message_window.h"
#include "platform/call_frames.h"
#include "tests/integration/app/params_fixture.h"
#include "tests/support/forked_child.h"
#include "tests/support/headless_presenter.h"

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
  EXPECT_EQ(State().NCOM, 1);  // COM1 came over blank and was completed, never port 0
  EXPECT_EQ(DbfreadRecords("libramat.dbf"), "COM1=1 PREDKOSC1=4800 X_X='x'\n");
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
  keys_->PushKeyAfter(60000, ' ');  // for the window that says the change was not stored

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

// Another station that has appended the first record and not yet filled it in: it holds the
// record's lock over a blank record until told to go on, then fills in 3 and 2400 (or, with
// `fill` false, lets go of the blank record), and says when it is done.
std::string AddBlankRecordAndHoldIt(ForkedChild& child, bool fill) {
  tables::SELECT_AREA(1);
  tables::OPEN_TABLE("libramat", "", true);
  if (!tables::AREA_USED()) return "open failed";
  tables::APPEND_BLANK();
  if (tables::NET_ERROR()) return "append failed";
  child.Signal();
  child.Wait();
  if (fill) {
    tables::FIELD_PUT("COM1", tables::Value(3));
    tables::FIELD_PUT("PREDKOSC1", tables::Value(2400));
  }
  tables::CLOSE_TABLE();
  child.Signal();
  return "held";
}

// Lets the other station finish its record at the first pause inside REC_LOCK: the moment this
// station has found the record blank and its lock taken.
class FinishAtTheLockWait : public console::HeadlessPresenter {
 public:
  explicit FinishAtTheLockWait(ForkedChild& other) : other_(other) {}
  int ReadKey(int timeout_ms) override {
    if (!told_ && InRecLock()) {
      told_ = true;
      other_.Signal();
      finished_ = other_.Wait();
    }
    return HeadlessPresenter::ReadKey(timeout_ms);
  }
  bool finished() const { return finished_; }

 private:
  static bool InRecLock() {
    for (const platform::FrameInfo& frame : platform::CallFrames()) {
      if (frame.name == "REC_LOCK") return true;
    }
    return false;
  }
  ForkedChild& other_;
  bool told_ = false;
  bool finished_ = false;
};

// The blank record is read again once the other station lets go of its lock: this station loads
// what the other one filled in, and writes nothing over it.
TEST_F(TwoStations, BlankRecordBeingFilledElsewhereIsReadAgainAfterTheLockWait) {
  tables::CREATE_TABLE("libramat", ParameterFields());
  ForkedChild other([](ForkedChild& child) { return AddBlankRecordAndHoldIt(child, true); });
  ASSERT_TRUE(other.Wait()) << other.Result();
  auto presenter = std::make_unique<FinishAtTheLockWait>(other);
  FinishAtTheLockWait* station = presenter.get();
  keys_ = station;
  console::SetPresenter(std::move(presenter));

  EXPECT_TRUE(INIT_PAR());

  // The other station filled the record in during the lock wait.
  const bool finished = station->finished();
  if (!finished) other.Signal();  // the record was never waited for: let the other one end
  EXPECT_TRUE(finished);
  EXPECT_EQ(other.Result(), "held");
  EXPECT_EQ(State().NCOM, 3);
  EXPECT_EQ(State().PREDKOSC, 2400);
  EXPECT_EQ(DbfreadRecords("libramat.dbf"), "COM1=3 PREDKOSC1=2400 X_X=''\n");
  EXPECT_TRUE(errors_.seen.empty());
}

// A blank record whose lock is never let go: the values in force stay and the record is left to
// the station that holds it.
TEST_F(TwoStations, BlankRecordLockedThroughoutKeepsTheValues) {
  tables::CREATE_TABLE("libramat", ParameterFields());
  State().NCOM = 3;
  State().PREDKOSC = 4800;
  ForkedChild other([](ForkedChild& child) { return AddBlankRecordAndHoldIt(child, false); });
  ASSERT_TRUE(other.Wait()) << other.Result();

  INIT_PAR();
  other.Signal();
  EXPECT_EQ(other.Result(), "held");

  EXPECT_EQ(State().NCOM, 3);
  EXPECT_EQ(State().PREDKOSC, 4800);
  EXPECT_GE(keys_->waited_ms(), 10000);  // REC_LOCK kept trying for its ten seconds
  EXPECT_EQ(DbfreadRecords("libramat.dbf"), "COM1=None PREDKOSC1=None X_X=''\n");
  EXPECT_TRUE(errors_.seen.empty());
}

}  // namespace
}  // namespace params_test
