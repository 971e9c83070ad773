// Stations that start at the same moment as this one, each forced into the instant that decides
// the race: the structure checks of two other starts, a second apart, holding the table while this
// one loads it; another station adding the first record while this one waits for the append lock.
// And a load that writes nothing never flushes the table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/port_params.h"
#include "console/keys.h"
#include "console/message_window.h"
#include "platform/call_frames.h"
#include "platform/files.h"
#include "platform/testing/fault_injection.h"
#include "platform/testing/hooks.h"
#include "tables/lock_protocol.h"
#include "tests/integration/app/params_fixture.h"
#include "tests/support/forked_child.h"

namespace params_test {
namespace {

using app::INIT_PAR;
using app::State;
using platform::fault_injection::Call;
using platform::fault_injection::Fault;
using testing_support::ForkedChild;
namespace faults = platform::fault_injection;
namespace lp = tables::lock_protocol;

// A fake clock that runs actions when the waits move it past their times.
class ScriptedClock : public platform::FakeClock {
 public:
  void Advance(int64_t ms) override {
    FakeClock::Advance(ms);
    while (!events_.empty() && events_.front().first <= MonotonicMs()) {
      auto action = std::move(events_.front().second);
      events_.pop_front();
      action();
    }
  }
  void At(int64_t ms, std::function<void()> action) { events_.emplace_back(ms, std::move(action)); }

 private:
  std::deque<std::pair<int64_t, std::function<void()>>> events_;
};

bool InFrame(const std::string& name) {
  for (const platform::FrameInfo& frame : platform::CallFrames()) {
    if (frame.name == name) return true;
  }
  return false;
}

class StartRaces : public ParamsTest {
 protected:
  StartRaces() {
    platform::SetClock(&scripted_clock_);
    faults::Reset();
  }
  ~StartRaces() override {
    faults::Reset();
    platform::SetClock(&clock_);
  }

  std::string MessageRow() const { return ShownRow(console::kMessageTextRow); }

  ScriptedClock scripted_clock_;
};

// Another station's start, in the child: INIT_PAR held inside its structure check (the table open
// exclusively, its header about to be read) until the parent lets it go. Says when it holds and
// when its start is over.
std::string StartHeldInItsCheck(ForkedChild& child, bool wait_to_be_started) {
  if (wait_to_be_started && !child.Wait()) return "not started";
  bool held = false;
  faults::Reset();
  faults::Arm(Fault{Call::kRead, 1, 1, 0, -1, false, [&] {
                      held = true;
                      child.Signal();
                      child.Wait();
                    }});
  const bool loaded = INIT_PAR();
  faults::Reset();
  child.Signal();
  return std::string(held ? "held" : "not held") + (loaded ? ", loaded" : ", not loaded");
}

// One start holds the table in its check when this station first tries to load it; another
// start's check holds it a second later, when a single retry after the open's pause would come.
// Each hold is one instant of another station's work: the load must get in between.
TEST_F(StartRaces, ALoadMeetingTwoChecksASecondApartGetsInBetween) {
  WriteParamTable(2, 4800);
  ForkedChild first([](ForkedChild& child) { return StartHeldInItsCheck(child, false); });
  ForkedChild second([](ForkedChild& child) { return StartHeldInItsCheck(child, true); });
  ASSERT_TRUE(first.Wait()) << first.Result();  // inside its check
  // This station's own check is refused and waits its second; its load is refused at 1000.
  scripted_clock_.At(1001, [&] {
    first.Signal();
    first.Wait();  // its start is over
  });
  scripted_clock_.At(1950, [&] {
    second.Signal();
    second.Wait();  // inside its check
  });
  scripted_clock_.At(2100, [&] {
    second.Signal();
    second.Wait();
  });
  State().NCOM = 3;
  State().PREDKOSC = 2400;

  EXPECT_TRUE(INIT_PAR());

  EXPECT_EQ(first.Result(), "held, loaded");
  EXPECT_EQ(State().NCOM, 2);
  EXPECT_EQ(State().PREDKOSC, 4800);
  EXPECT_EQ(MessageRow().find("Problem z plikiem"), std::string::npos) << MessageRow();
  EXPECT_TRUE(errors_.seen.empty());
  // Within the specified waits: the check's one pause and the load's one pause.
  EXPECT_LE(scripted_clock_.MonotonicMs(), 2000);
}

// A table held exclusively throughout is still a table that cannot be loaded, told after the
// check's pause and the load's pause, not later.
TEST_F(StartRaces, ALoadOfATableHeldThroughoutGivesUpAfterItsPause) {
  WriteParamTable(2, 4800);
  ForkedChild other([](ForkedChild& child) {
    tables::SELECT_AREA(1);
    tables::OPEN_TABLE("libramat", "", false);
    if (!tables::AREA_USED()) return std::string("open failed");
    child.Signal();
    child.Wait();
    tables::CLOSE_TABLE();
    return std::string("held");
  });
  ASSERT_TRUE(other.Wait()) << other.Result();
  State().NCOM = 3;
  State().PREDKOSC = 2400;

  EXPECT_FALSE(INIT_PAR());
  const int64_t given_up_at = scripted_clock_.MonotonicMs();
  other.Signal();
  EXPECT_EQ(other.Result(), "held");

  EXPECT_EQ(State().NCOM, 3);
  EXPECT_EQ(State().PREDKOSC, 2400);
  EXPECT_NE(MessageRow().find("Problem z plikiem: libramat.dbf"), std::string::npos)
      << MessageRow();
  // The message window's own second follows the two pauses.
  EXPECT_GE(given_up_at, 2000);
  EXPECT_LE(given_up_at, 3000);
}

// The other station, in the child, as docs/file-protocol.md has it: the table open shared, the
// append lock held; once told, it appends record 1 with port 1 and speed 2400 and lets go.
std::string AppendFirstRecordWhenTold(ForkedChild& child) {
  platform::OpenFlags read_write;
  read_write.write = true;
  platform::File file = platform::File::Open("libramat.dbf", read_write);
  if (!file.valid()) return "open failed";
  if (!file.Lock(lp::kShareModeByte, 1, platform::LockKind::kShared, false)) return "no open";
  if (!file.Lock(lp::kAppendByte, 1, platform::LockKind::kExclusive, false)) return "no lock";
  child.Signal();
  if (!child.Wait()) return "not told";
  usleep(100 * 1000);  // the other station waits for the append lock meanwhile
  const int64_t header_length = 130;
  const int64_t record_length = 8;
  const int64_t count = (file.Size() - header_length) / record_length;
  if (count != 0) return "records found: " + std::to_string(count);
  if (!file.Lock(lp::RecordByte(1), 1, platform::LockKind::kExclusive, false)) {
    return "no record lock";
  }
  const std::string record = " 1 2400 ";
  const uint8_t stored_count[4] = {1, 0, 0, 0};
  if (file.WriteAt(record.data(), record.size(), header_length) != record_length ||
      file.WriteAt(stored_count, sizeof stored_count, 4) != 4) {
    return "write failed";
  }
  file.Unlock(lp::kAppendByte, 1);
  file.Unlock(lp::RecordByte(1), 1);
  file.Close();
  return "appended";
}

// A header-only table: this station finds it empty, and another station appends the first
// record while this one waits for the append lock. The emptiness is decided again under the lock:
// one record, and this station runs with what the other stored.
TEST_F(StartRaces, AFirstRecordAddedElsewhereDuringTheAppendLockWaitIsLoadedNotAddedAgain) {
  tables::CREATE_TABLE("libramat", ParameterFields());
  ForkedChild other(AppendFirstRecordWhenTold);
  ASSERT_TRUE(other.Wait()) << other.Result();
  bool told = false;
  faults::Arm(Fault{Call::kLock, 1, 0, 0, -1, false, [&] {
                      if (told || !InFrame("ADD_REC")) return;
                      told = true;  // this station has found the table empty
                      other.Signal();
                    }});
  State().NCOM = 3;
  State().PREDKOSC = 9600;

  EXPECT_TRUE(INIT_PAR());
  faults::Reset();
  if (!told) other.Signal();

  EXPECT_TRUE(told);
  EXPECT_EQ(other.Result(), "appended");
  EXPECT_EQ(DbfreadRecords("libramat.dbf"), "COM1=1 PREDKOSC1=2400 X_X=''\n");
  EXPECT_EQ(State().NCOM, 1);
  EXPECT_EQ(State().PREDKOSC, 2400);
  EXPECT_TRUE(errors_.seen.empty());

  // The settings screen shows the stored speed.
  keys_->PushKey(console::key::kEsc);
  app::PARAMETR_NCOM();
  EXPECT_EQ(ShownRow(12, 0, 42), "Predkosc :  2400  (1200, 2400, 4800, 9600)");
}

// A load that finds its record writes nothing, so there is nothing to flush: on a file server
// each flush is a round trip. A load that adds the first record, and a store, still flush.
TEST_F(StartRaces, OnlyALoadThatWritesFlushesTheTable) {
  WriteParamTable(2, 4800);
  faults::Reset();
  EXPECT_TRUE(INIT_PAR());
  EXPECT_EQ(faults::CallsOf(Call::kSync), 0);
  EXPECT_EQ(State().PREDKOSC, 4800);

  platform::RemoveFile("libramat.dbf");
  tables::CREATE_TABLE("libramat", ParameterFields());
  faults::Reset();
  EXPECT_TRUE(INIT_PAR());
  EXPECT_EQ(faults::CallsOf(Call::kSync), 1);  // the close after the first record's add
  EXPECT_EQ(DbfreadRecords("libramat.dbf"), "COM1=1 PREDKOSC1=4800 X_X=''\n");

  AddScale(1);
  keys_->PushText("\r2400\r");
  faults::Reset();
  app::PARAMETR_NCOM();
  EXPECT_EQ(faults::CallsOf(Call::kSync), 1);
  EXPECT_EQ(DbfreadRecords("libramat.dbf"), "COM1=1 PREDKOSC1=2400 X_X=''\n");
  EXPECT_TRUE(errors_.seen.empty());
}

}  // namespace
}  // namespace params_test
