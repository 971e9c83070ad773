/*
 * Checks how long a key wait lasts, what it returns and when the screen model reaches the
 * presenter. The KeyWait tests script keys on keys_, some of them due after a delay, and read the
 * time spent from Elapsed(), so waits of seconds can be checked to the exact millisecond. A delay
 * counts from the push, so the order of pushes and waits decides each result. The tests at the end
 * do without that fixture: one measures the system clock, the others install a presenter that
 * counts its calls to see what a release does.
 */
#include "console/keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "console/console.h"
#include "console_fixture.h"
#include "platform/clock.h"
#include "platform/lifecycle.h"
#include "platform/testing/hooks.h"
#include "platform/wait_hook.h"
#include "tests/support/headless_presenter.h"
#include "tests/support/process_state.h"

namespace console_test {
namespace {

namespace key = console::key;

using KeyWait = ConsoleTest;

TEST_F(KeyWait, WithoutArgumentDoesNotWait) {
  EXPECT_EQ(console::WaitKey(), 0);
  EXPECT_EQ(Elapsed(), 0);
  // A key that is already there is returned although the call has no time to wait, and it is taken
  // from the queue.
  keys_->PushKey('x');
  EXPECT_EQ(console::WaitKey(), 'x');
  EXPECT_EQ(keys_->pending_keys(), 0u);
  keys_->PushKeyAfter(5, 'y');  // not there yet
  EXPECT_EQ(console::WaitKey(), 0);
  EXPECT_EQ(console::WaitKey(-1), 0);  // a negative time does not wait either
  EXPECT_EQ(Elapsed(), 0);
}

TEST_F(KeyWait, TimedWaitEndsAfterItsTimeWithMillisecondResolution) {
  // The last case is 0.4 ms and must take 1 ms. Rounded to the nearest it would become 0, and an
  // argument of 0 stands for a wait without limit.
  const struct {
    double seconds;
    int64_t ms;
  } cases[] = {{0.01, 10}, {0.1, 100}, {0.5, 500}, {1, 1000}, {2, 2000}, {0.0004, 1}};
  int64_t start = Elapsed();
  for (const auto& c : cases) {
    EXPECT_EQ(console::WaitKey(c.seconds), 0) << c.seconds;
    EXPECT_EQ(Elapsed() - start, c.ms) << c.seconds;
    // Time runs on from case to case, so each one is measured from the end of the one before.
    start = Elapsed();
  }
}

TEST_F(KeyWait, TimedWaitReturnsAWaitingKeyAtOnceAndAKeyPressedDuringIt) {
  keys_->PushKey('k');
  EXPECT_EQ(console::WaitKey(0.01), 'k');
  EXPECT_EQ(Elapsed(), 0);
  keys_->PushKeyAfter(300, key::kEnter);
  EXPECT_EQ(console::WaitKey(1), key::kEnter);
  EXPECT_EQ(Elapsed(), 300);
  // Pushed at 300 ms, so due at 1800. The next wait ends at 1300 without it; the one after could
  // last until 2300 and ends at 1800.
  keys_->PushKeyAfter(1500, 'z');  // later than the wait: stays for the next wait
  EXPECT_EQ(console::WaitKey(1), 0);
  EXPECT_EQ(Elapsed(), 1300);
  EXPECT_EQ(console::WaitKey(1), 'z');
  EXPECT_EQ(Elapsed(), 1800);
}

TEST_F(KeyWait, TypeAheadIsKeptInOrder) {
  keys_->PushText("ab");
  // 0xE9 must come back as 233: a character code above 0x7F may not turn negative on its way
  // through the queue.
  keys_->PushKeys({key::kShiftTab, key::kDown, 0xE9});
  const int expected[] = {'a', 'b', key::kShiftTab, key::kDown, 0xE9};
  for (int k : expected) EXPECT_EQ(console::WaitKey(0), k);
  EXPECT_EQ(Elapsed(), 0);
}

TEST_F(KeyWait, UnlimitedWaitWaitsForTheKeyAndFailsLoudlyWhenNoneIsScripted) {
  keys_->PushKeyAfter(5000, key::kEsc);
  EXPECT_EQ(console::WaitKey(0), key::kEsc);
  EXPECT_EQ(Elapsed(), 5000);
  EXPECT_FALSE(keys_->starved());
  // With no key left to come, a wait without limit could not end, so the presenter throws and a
  // forgotten key fails the test instead of hanging it.
  EXPECT_THROW(console::WaitKey(0), console::HeadlessPresenter::StarvedWait);
  EXPECT_TRUE(keys_->starved());
}

TEST_F(KeyWait, EveryWaitShowsTheModelFirst) {
  console::WriteAt(2, 3, "shown");
  const int before = keys_->show_count();
  console::WaitKey();
  EXPECT_EQ(keys_->show_count(), before + 1);
  EXPECT_EQ(keys_->last_shown().RowText(2, 3, 5), "shown");
  console::WriteAt(2, 3, "again");
  console::WaitKey(0.01);
  EXPECT_EQ(keys_->last_shown().RowText(2, 3, 5), "again");
  console::WriteAt(2, 3, "flush");
  // Flush shows the model without any key wait.
  console::Flush();
  EXPECT_EQ(keys_->last_shown().RowText(2, 3, 5), "flush");
}

// A serial read runs the wait hook once per byte: the model is shown when it has changed (cells,
// cursor place or state) since it was last shown, and not otherwise.
TEST_F(KeyWait, WaitsBelowTheConsoleShowTheModelOnlyWhenItChanged) {
  const int before = keys_->show_count();
  console::WriteAt(21, 0, "old reply");
  platform::BeforeWait();
  EXPECT_EQ(keys_->show_count(), before + 1);
  EXPECT_EQ(keys_->last_shown().RowText(21, 0, 9), "old reply");
  platform::BeforeWait();
  platform::BeforeWait();
  EXPECT_EQ(keys_->show_count(), before + 1);

  console::ClearArea(20, 0, 24, 79);
  platform::BeforeWait();
  EXPECT_EQ(keys_->show_count(), before + 2);
  EXPECT_EQ(keys_->last_shown().RowText(21, 0, 9), "         ");
  console::SetCursorPos(15, 11);
  platform::BeforeWait();
  EXPECT_EQ(keys_->last_shown().cursor_column, 11);
  console::SetCursorState(1);
  platform::BeforeWait();
  EXPECT_EQ(keys_->last_shown().cursor_state, 1);
  // Four changes, four shows: the text, the cleared area, the cursor place and the cursor state.
  EXPECT_EQ(keys_->show_count(), before + 4);

  console::WaitKey(0.01);  // a key wait shows the model itself
  const int shown = keys_->show_count();
  platform::BeforeWait();
  EXPECT_EQ(keys_->show_count(), shown);
}

// On the system clock the headless presenter really sleeps.
TEST(KeyWaitRealClock, ShortTimedWaitTakesAboutItsTime) {
  platform::SetClock(nullptr);
  testing_support::ResetConsole();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(console::WaitKey(0.01), 0);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  // duration_cast cuts off fractions, so even 9.9 ms would fail here. The upper bound is wide to
  // leave room for a busy machine.
  EXPECT_GE(ms, 10);
  EXPECT_LT(ms, 1000);
}

// The counts live with the caller and are reached by pointer, because the presenter itself is
// moved into the console and the test keeps no handle on it.
class CountingPresenter : public console::Presenter {
 public:
  CountingPresenter(int* shows, int* releases) : shows_(shows), releases_(releases) {}
  void Show(const console::Screen&) override { ++*shows_; }
  int ReadKey(int) override { return 0; }
  void Release() override { ++*releases_; }

 private:
  int* shows_;
  int* releases_;
};

TEST(ConsoleRelease, ShowsTheLastScreenAndReleasesOnce) {
  int shows = 0, releases = 0;
  console::SetPresenter(std::make_unique<CountingPresenter>(&shows, &releases));
  console::ReleaseConsole();
  console::ReleaseConsole();
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(releases, 1);
}

// Tests forget the registered hooks between them; a presenter set afterwards must still be
// released when the program ends.
TEST(ConsoleRelease, ShutdownReleasesThePresenterAfterTheHooksWereForgotten) {
  int shows = 0, releases = 0;
  // The order matters: set a presenter, forget the hooks, set another. If the hook were registered
  // just once per process, the reset would lose it and releases would stay 0.
  console::SetPresenter(std::make_unique<console::HeadlessPresenter>());
  testing_support::ResetLifecycle();
  console::SetPresenter(std::make_unique<CountingPresenter>(&shows, &releases));
  platform::RunShutdown();
  EXPECT_EQ(releases, 1);
  testing_support::ResetLifecycle();
}

}  // namespace
}  // namespace console_test
