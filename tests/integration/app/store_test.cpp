// Storing a change from the settings screen while other stations use the same table: a screen
// whose values were loaded before another station stored its own change, a record that another
// station keeps locked, a table held exclusively, and a flush that fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/port_params.h"
#include "console/console.h"
#include "console/message_window.h"
#include "platform/testing/fault_injection.h"
#include "tests/integration/app/params_fixture.h"
#include "tests/support/forked_child.h"
#include "tests/support/headless_presenter.h"
#include "tests/support/process_state.h"

namespace params_test {
namespace {

using app::INIT_PAR;
using app::PARAMETR_NCOM;
using app::State;
using testing_support::ForkedChild;
namespace faults = platform::fault_injection;

constexpr const char* kRecordHeldText = "Nie zapisano: inna stacja blokuje rekord";

// Another station's store, done in a process of its own: the record lock, the fields, the close.
std::string StoreElsewhere(int port, int speed) {
  tables::SELECT_AREA(1);
  tables::OPEN_TABLE("libramat", "", true);
  if (!tables::AREA_USED()) return "open failed";
  tables::GO_TOP();
  if (!tables::LOCK_RECORD()) return "no record lock";
  if (port != 0) tables::FIELD_PUT("COM1", tables::Value(port));
  if (speed != 0) tables::FIELD_PUT("PREDKOSC1", tables::Value(speed));
  tables::CLOSE_TABLE();
  return "stored";
}

// Holds the table open (shared with the first record locked, or exclusively) until told to go.
std::string HoldTable(ForkedChild& child, bool exclusive) {
  tables::SELECT_AREA(1);
  tables::OPEN_TABLE("libramat", "", !exclusive);
  if (!tables::AREA_USED()) return "open failed";
  tables::GO_TOP();
  if (!exclusive && !tables::LOCK_RECORD()) return "no record lock";
  child.Signal();
  child.Wait();
  tables::CLOSE_TABLE();
  return "held";
}

// Keeps every frame that showed a message window: the port is initialised again after the
// window, so the last frame shown no longer has it.
class RecordingPresenter : public console::HeadlessPresenter {
 public:
  void Show(const console::Screen& screen) override {
    console::HeadlessPresenter::Show(screen);
    if (screen.RowText(console::kMessageTextRow) != std::string(80, ' ')) windows.push_back(screen);
  }
  std::vector<console::Screen> windows;
};

class Store : public ParamsTest {
 protected:
  Store() {
    auto presenter = std::make_unique<RecordingPresenter>();
    recorder_ = presenter.get();
    keys_ = presenter.get();
    console::SetPresenter(std::move(presenter));
    AddScale(1);
    AddScale(2);
  }
  // The message row of the first window shown, or "" when none was.
  std::string MessageRow() const {
    if (recorder_->windows.empty()) return "";
    return recorder_->windows.front().RowText(console::kMessageTextRow);
  }
  RecordingPresenter* recorder_ = nullptr;
};

// This station loaded 1 and 9600; another station then stores its change; this station's screen
// still shows what it loaded and the technician changes one field (or both).
struct StaleCase {
  const char* what;
  int other_port;  // what the other station stores (0: leaves the field)
  int other_speed;
  const char* keys;
  const char* stored;  // the record afterwards
};

TEST_F(Store, AStoreFromAStaleScreenKeepsTheFieldsItDidNotChange) {
  const StaleCase cases[] = {
      {"port changed here, speed elsewhere", 0, 4800, "2\r", "COM1=2 PREDKOSC1=4800 X_X=''\n"},
      {"speed changed here, port elsewhere", 3, 0, "\r2400\r", "COM1=3 PREDKOSC1=2400 X_X=''\n"},
      {"both changed here win", 3, 4800, "22400\r", "COM1=2 PREDKOSC1=2400 X_X=''\n"},
      {"same field changed in both: the later store wins", 0, 4800, "\r1200\r",
       "COM1=1 PREDKOSC1=1200 X_X=''\n"},
  };
  for (const StaleCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteParamTable(1, 9600);
    State().NCOM = 5;
    State().PREDKOSC = 0;
    ASSERT_TRUE(INIT_PAR());
    ASSERT_EQ(State().NCOM, 1);
    ASSERT_EQ(State().PREDKOSC, 9600);
    {
      const int port = c.other_port;
      const int speed = c.other_speed;
      ForkedChild other([port, speed](ForkedChild&) { return StoreElsewhere(port, speed); });
      ASSERT_EQ(other.Result(), "stored");
    }
    keys_->PushText(c.keys);

    PARAMETR_NCOM();

    EXPECT_EQ(DbfreadRecords("libramat.dbf"), c.stored);
    EXPECT_EQ(MessageRow(), "");
    EXPECT_TRUE(errors_.seen.empty());
    testing_support::ResetSerialLink();
  }
}

TEST_F(Store, ARecordLockedThroughoutIsNotStoredAndTheTechnicianIsTold) {
  WriteParamTable(1, 9600);
  const std::string stored = ReadFile("libramat.dbf");
  ForkedChild other([](ForkedChild& child) { return HoldTable(child, false); });
  ASSERT_TRUE(other.Wait()) << other.Result();
  keys_->PushText("\r2400\r");
  // The window waits for a key; REC_LOCK's pauses would take one pressed earlier.
  keys_->PushKeyAfter(60000, ' ');

  PARAMETR_NCOM();
  other.Signal();
  EXPECT_EQ(other.Result(), "held");

  EXPECT_EQ(ReadFile("libramat.dbf"), stored);
  EXPECT_GE(keys_->waited_ms(), 10000 + 60000 - 10000);
  EXPECT_EQ(keys_->pending_keys(), 0u);
  EXPECT_NE(MessageRow().find(kRecordHeldText), std::string::npos) << MessageRow();
  // An alarm: red frame, yellow text.
  ASSERT_FALSE(recorder_->windows.empty());
  const console::Screen& shown = recorder_->windows.front();
  const int column = console::MessageTextColumn(std::string(kRecordHeldText).size());
  EXPECT_EQ(shown.At(console::kMessageTextRow, column).attr.fg, 14);
  EXPECT_EQ(shown.At(console::kMessageTop, console::kMessageLeft).attr.bg, 4);
  // The window is gone again, and the new values are in force for the session.
  EXPECT_EQ(console::GetScreen().RowText(console::kMessageTextRow), std::string(80, ' '));
  EXPECT_EQ(State().PREDKOSC, 2400);
  EXPECT_TRUE(errors_.seen.empty());
}

TEST_F(Store, ATableHeldExclusivelyIsNotStoredAndTheTechnicianIsTold) {
  WriteParamTable(1, 9600);
  const std::string stored = ReadFile("libramat.dbf");
  ForkedChild other([](ForkedChild& child) { return HoldTable(child, true); });
  ASSERT_TRUE(other.Wait()) << other.Result();
  keys_->PushText("2\r");
  keys_->PushKeyAfter(5000, ' ');

  PARAMETR_NCOM();
  other.Signal();
  EXPECT_EQ(other.Result(), "held");

  EXPECT_EQ(ReadFile("libramat.dbf"), stored);
  EXPECT_NE(MessageRow().find("Problem z plikiem: libramat.dbf"), std::string::npos)
      << MessageRow();
  EXPECT_EQ(State().NCOM, 2);
  EXPECT_TRUE(errors_.seen.empty());
}

// The record reaches the file at the unlock; only the flush at the close can tell that it may
// never reach the disk.
TEST_F(Store, AFailedFlushOrCloseAfterTheStoreIsAWriteError) {
  struct Case {
    const char* what;
    faults::Call call;
    int native_error;
    int os_code;
  };
  const Case cases[] = {
      {"flush", faults::Call::kSync, EIO, 31},
      {"close", faults::Call::kClose, EIO, 31},
      {"close on a full disk", faults::Call::kClose, ENOSPC, 112},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteParamTable(1, 9600);
    State().NCOM = 1;
    State().PREDKOSC = 9600;
    errors_.seen.clear();
    keys_->PushText("\r2400\r");
    faults::Reset();
    faults::Arm(faults::Fault{c.call, 1, 0, c.native_error});

    PARAMETR_NCOM();
    faults::Reset();

    ASSERT_EQ(errors_.seen.size(), 1u);
    EXPECT_EQ(errors_.seen[0].description, "Write error");
    EXPECT_EQ(errors_.seen[0].operation, "libramat.dbf");
    EXPECT_EQ(errors_.seen[0].system.code, c.os_code);
    EXPECT_FALSE(errors_.seen[0].can_retry);
    EXPECT_FALSE(errors_.seen[0].can_default);
    testing_support::ResetSerialLink();
  }
}

}  // namespace
}  // namespace params_test
