// The retrying open and lock routines on a fake clock: attempts, pauses, the notice in the
// message area, and keys that shorten the pauses. Another workarea of this process plays the
// other station (two workareas exclude each other exactly like two processes).
#include "tables/net_use.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

#include "console/console.h"
#include "console/message_window.h"
#include "platform/clock.h"
#include "platform/file_name.h"
#include "platform/testing/hooks.h"
#include "tables/tables.h"
#include "tests/support/fake_clock.h"
#include "tests/support/headless_presenter.h"
#include "tests/support/process_state.h"
#include "tests/support/table_fixture.h"

namespace {

using namespace tables;
using table_testing::ParameterFields;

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

class NetUseTest : public ::testing::Test {
 protected:
  static constexpr int kHolder = 1;
  static constexpr int kOurs = 200;

  NetUseTest() {
    platform::EnableFileNameRule();
    platform::SetClock(&clock_);
    auto presenter = std::make_unique<console::HeadlessPresenter>();
    keys_ = presenter.get();
    console::SetPresenter(std::move(presenter));
    CloseAllTables();
    SetNetError(false);
    // Counts every raised error and answers as the default handler does, without its dialog.
    SetErrorHandler([this](const ErrorRecord& record) {
      errors_.push_back(record.description);
      return SilentAnswer(record).value_or(ErrorAnswer::kDefault);
    });
    CREATE_TABLE("libramat", ParameterFields());
  }
  ~NetUseTest() override {
    SetErrorHandler(nullptr);
    CloseAllTables();
    platform::SetClock(nullptr);
  }

  // Workarea kHolder opens libramat, with `records` records, and stays current-neutral.
  void Hold(bool shared, int records = 0) {
    SELECT_AREA(kHolder);
    OPEN_TABLE("libramat", "holder", shared);
    for (int i = 0; i < records; ++i) APPEND_BLANK();
    UNLOCK_ALL();
    SELECT_AREA(kOurs);
  }
  // Runs an operation in the holder's workarea and comes back.
  void AsHolder(const std::function<void()>& action) {
    const int back = CURRENT_AREA();
    SELECT_AREA(kHolder);
    action();
    SELECT_AREA(back);
  }

  std::string MessageArea(const console::Screen& screen) {
    std::string text;
    for (int row = console::kMessageTop; row <= console::kMessageSavedBottom; ++row) {
      text += screen.RowText(row, console::kMessageLeft,
                             console::kMessageRight - console::kMessageLeft + 1);
    }
    return text;
  }
  bool NoticeShown(const std::string& text) {
    return keys_->last_shown().RowText(console::kMessageTextRow).find(text) != std::string::npos;
  }
  int64_t Elapsed() { return clock_.MonotonicMs(); }

  testing_support::ScopedWorkDir dir_;
  ScriptedClock clock_;
  console::HeadlessPresenter* keys_ = nullptr;
  std::vector<std::string> errors_;
};

TEST_F(NetUseTest, AnExclusiveOpenAgainstAnotherHolderShowsTheNoticeAndGivesUp) {
  Hold(true);
  for (int row = 0; row < console::kRows; ++row) console::WriteAt(row, 0, std::string(80, 'x'));
  const std::string area_before = MessageArea(console::GetScreen());
  EXPECT_FALSE(NET_USE("libramat", "par1", true, 1));
  EXPECT_TRUE(NoticeShown("Otwieram plik libramat.dbf")) << keys_->last_shown().RowText(17);
  EXPECT_EQ(errors_.size(), 1u);  // one attempt
  EXPECT_EQ(Elapsed(), 1000);     // followed by its pause
  EXPECT_EQ(MessageArea(console::GetScreen()), area_before);
  EXPECT_EQ(CURRENT_AREA(), kOurs);
  EXPECT_FALSE(AREA_USED());

  // A shared open beside a shared holder works at once and shows nothing.
  errors_.clear();
  EXPECT_TRUE(NET_USE("libramat", "par1", false, 1));
  EXPECT_TRUE(AREA_USED());
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(Elapsed(), 1000);
  EXPECT_EQ(MessageArea(console::GetScreen()), area_before);
}

TEST_F(NetUseTest, AttemptsAreCountedAndEachFailureIsFollowedByAPause) {
  Hold(false);
  struct Case {
    double wait;
    size_t attempts;
  };
  for (const Case& c : {Case{3, 3}, Case{0.5, 1}, Case{2.5, 3}, Case{-1, 0}}) {
    errors_.clear();
    const int64_t start = Elapsed();
    EXPECT_FALSE(NET_USE("libramat", "par1", false, c.wait)) << c.wait;
    EXPECT_EQ(errors_.size(), c.attempts) << c.wait;
    EXPECT_EQ(Elapsed() - start, static_cast<int64_t>(c.attempts) * 1000) << c.wait;
  }
}

TEST_F(NetUseTest, WithoutALimitItTriesUntilTheOtherLetsGo) {
  Hold(false);
  clock_.At(3000, [this] { AsHolder(CLOSE_TABLE); });
  EXPECT_TRUE(NET_USE("libramat", "par1", true, 0));
  EXPECT_EQ(errors_.size(), 3u);  // at 0, 1 and 2 seconds; the fourth attempt, at 3, works
  EXPECT_EQ(Elapsed(), 3000);
  EXPECT_EQ(AREA_ALIAS(), "PAR1");
}

TEST_F(NetUseTest, ANegativeWaitTriesNothingAndKeepsTheOpenTable) {
  SELECT_AREA(kOurs);
  OPEN_TABLE("libramat", "mine", true);
  const console::Screen before = console::GetScreen();
  EXPECT_FALSE(NET_USE("other", "par1", true, -1));
  EXPECT_EQ(AREA_ALIAS(), "MINE");
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(Elapsed(), 0);
  EXPECT_EQ(MessageArea(console::GetScreen()), MessageArea(before));
}

TEST_F(NetUseTest, TheNoticeDependsOnTheNameAndTheMode) {
  struct Case {
    const char* file;
    bool exclusive;
    const char* notice;  // nullptr: none
  };
  const Case cases[] = {
      {"libramat", true, "Otwieram plik libramat.dbf"},
      {"par.dbf", true, "Otwieram plik par.dbf.dbf"},
      {"robot", true, "Otwieram plik robot.dbf"},
      {"rob\\dowod", true, nullptr},
      {"Rob\\dowod", true, nullptr},
      {"strukt07", true, nullptr},
      {"STRUKT", true, nullptr},
      {"libramat", false, nullptr},
  };
  for (const Case& c : cases) {
    keys_ = testing_support::ResetConsole();
    errors_.clear();
    // A missing file fails every attempt, so the pause shows what the screen held.
    EXPECT_FALSE(NET_USE(std::string(c.file) + "_missing_", "par1", c.exclusive, 1));
    ASSERT_EQ(errors_.size(), 1u) << c.file;
    const std::string row = keys_->last_shown().RowText(console::kMessageTextRow);
    if (c.notice == nullptr) {
      EXPECT_EQ(row.find("Otwieram"), std::string::npos) << c.file;
    } else {
      EXPECT_NE(
          row.find(std::string(c.notice).insert(std::string(c.notice).size() - 4, "_missing_")),
          std::string::npos)
          << c.file << ": " << row;
    }
  }
}

TEST_F(NetUseTest, KeysShortenThePausesAndAreConsumed) {
  Hold(false);
  keys_->PushKeys({'a', 'b'});
  EXPECT_FALSE(NET_USE("libramat", "par1", true, 3));
  EXPECT_EQ(errors_.size(), 3u);
  EXPECT_EQ(Elapsed(), 1000);  // two pauses ended by the keys, the last one ran its second
  EXPECT_EQ(keys_->pending_keys(), 0u);
  EXPECT_EQ(console::WaitKey(), 0);
}

TEST_F(NetUseTest, WhatIsDrawnInTheMessageAreaMeanwhileIsReplaced) {
  Hold(false);
  const std::string area_before = MessageArea(console::GetScreen());
  clock_.At(500, [] { console::WriteAt(16, 35, "drawn meanwhile"); });
  EXPECT_FALSE(NET_USE("libramat", "par1", true, 1));
  EXPECT_EQ(MessageArea(console::GetScreen()), area_before);
}

TEST_F(NetUseTest, RecLockMakesTwentyOneAttemptsInTenSeconds) {
  Hold(true, 1);
  AsHolder([] {
    GO_TOP();
    ASSERT_TRUE(LOCK_RECORD());
  });
  ASSERT_TRUE(NET_USE("libramat", "par1", false, 1));
  GO_TOP();
  // Released just as the twentieth pause ends: the last attempt came before it, so no luck.
  clock_.At(10000, [this] { AsHolder(UNLOCK_ALL); });
  EXPECT_FALSE(REC_LOCK(10));
  EXPECT_EQ(Elapsed(), 10000);
  // Released as the nineteenth pause ends: the twenty-first attempt gets it.
  AsHolder([] { ASSERT_TRUE(LOCK_RECORD()); });
  clock_.At(Elapsed() + 9500, [this] { AsHolder(UNLOCK_ALL); });
  const int64_t start = Elapsed();
  EXPECT_TRUE(REC_LOCK(10));
  EXPECT_EQ(Elapsed() - start, 9500);
}

TEST_F(NetUseTest, FilLockWaitsBeforeEachRetry) {
  Hold(true, 1);
  AsHolder([] {
    GO_TOP();
    ASSERT_TRUE(LOCK_RECORD());
  });
  ASSERT_TRUE(NET_USE("libramat", "par1", false, 1));
  // Its twenty-first attempt comes after the twentieth pause.
  clock_.At(10000, [this] { AsHolder(UNLOCK_ALL); });
  EXPECT_TRUE(FIL_LOCK(10));
  EXPECT_EQ(Elapsed(), 10000);
  UNLOCK_ALL();
  AsHolder([] { ASSERT_TRUE(LOCK_RECORD()); });
  const int64_t start = Elapsed();
  EXPECT_FALSE(FIL_LOCK(10));
  EXPECT_EQ(Elapsed() - start, 10000);
  EXPECT_FALSE(FIL_LOCK(-1));
  EXPECT_EQ(Elapsed() - start, 10000);
}

TEST_F(NetUseTest, AddRecRetriesRefusedAppends) {
  Hold(true);
  AsHolder([] { ASSERT_TRUE(LOCK_FILE()); });  // refuses the new record's lock
  ASSERT_TRUE(NET_USE("libramat", "par1", false, 1));
  EXPECT_FALSE(ADD_REC(10));
  EXPECT_EQ(errors_, std::vector<std::string>(21, "Append lock failed"));
  EXPECT_EQ(Elapsed(), 10000);
  EXPECT_TRUE(NET_ERROR());
  errors_.clear();
  clock_.At(Elapsed() + 1500, [this] { AsHolder(UNLOCK_ALL); });
  EXPECT_TRUE(ADD_REC(0));
  EXPECT_EQ(errors_.size(), 4u);  // attempts at 0, 0, 0.5 and 1 second; the one at 1.5 works
  EXPECT_EQ(RECORD_NO(), 1);
  EXPECT_FALSE(NET_ERROR());
}

TEST_F(NetUseTest, ExclusiveTablesLockAndAppendAtOnce) {
  ASSERT_TRUE(NET_USE("libramat", "par1", true, 1));
  EXPECT_TRUE(ADD_REC(10));
  EXPECT_TRUE(REC_LOCK(10));
  EXPECT_TRUE(FIL_LOCK(10));
  EXPECT_EQ(Elapsed(), 0);
  EXPECT_TRUE(errors_.empty());
}

// The shared open of stations that start together: another start holds the table exclusively
// only for an instant, so the pause after a refusal is spent trying again. Held throughout, it
// gives up as NET_USE does; a key ends its pause as it ends NET_USE's.
TEST_F(NetUseTest, ASharedOpenRefusedForAnInstantGetsInDuringItsPause) {
  Hold(false);
  clock_.At(300, [this] { AsHolder(CLOSE_TABLE); });
  EXPECT_TRUE(OpenSharedRetrying("libramat", "par1", 1));
  EXPECT_EQ(Elapsed(), 300);
  EXPECT_EQ(AREA_ALIAS(), "PAR1");
  CLOSE_TABLE();

  struct Case {
    const char* what;
    int64_t key_after_ms;  // -1: none
    int64_t gives_up_at;
  };
  for (const Case& c : {Case{"held throughout", -1, 1000}, Case{"a key", 120, 120}}) {
    SCOPED_TRACE(c.what);
    Hold(false);
    const int64_t start = Elapsed();
    if (c.key_after_ms >= 0) keys_->PushKeyAfter(c.key_after_ms, 'a');
    EXPECT_FALSE(OpenSharedRetrying("libramat", "par1", 1));
    EXPECT_EQ(Elapsed() - start, c.gives_up_at);
    EXPECT_EQ(keys_->pending_keys(), 0u);
    EXPECT_FALSE(AREA_USED());
    AsHolder(CLOSE_TABLE);
  }
}

// Only a refusal by another station is tried again within the pause: any other fault is raised
// once per attempt, as NET_USE raises it.
TEST_F(NetUseTest, ASharedOpenThatFailsOtherwiseIsNotTriedAgainWithinItsPause) {
  EXPECT_FALSE(OpenSharedRetrying("missing", "par1", 2));
  EXPECT_EQ(errors_, std::vector<std::string>(2, "Open error"));
  EXPECT_EQ(Elapsed(), 2000);
}

// The first record of a table found empty: another station that appends it first, between the
// look and the append lock, ends the add at once, and its record is the one there.
TEST_F(NetUseTest, AddRecordIfCountAppendsOnlyWhileTheCountHolds) {
  Hold(true);
  ASSERT_TRUE(NET_USE("libramat", "par1", false, 1));
  GO_TOP();
  ASSERT_TRUE(AT_EOF());
  AsHolder([] {
    APPEND_BLANK();
    FIELD_PUT("PREDKOSC1", Value(2400));
    UNLOCK_ALL();
  });
  EXPECT_FALSE(AddRecordIfCount(0, 10));
  EXPECT_EQ(Elapsed(), 0);
  EXPECT_TRUE(errors_.empty());
  EXPECT_FALSE(NET_ERROR());
  EXPECT_EQ(RECORD_COUNT(), 1);
  GO_TOP();
  EXPECT_EQ(FIELD_GET("PREDKOSC1").AsInteger(), 2400);

  EXPECT_TRUE(AddRecordIfCount(1, 10));
  EXPECT_EQ(RECORD_NO(), 2);
  EXPECT_EQ(RECORD_COUNT(), 2);
  AsHolder([] {
    GO_TO(2);
    EXPECT_FALSE(LOCK_RECORD());  // the new record is locked by its adder
  });
}

}  // namespace
