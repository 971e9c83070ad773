/*
 * Feeds queued keys to the code under test and lets clock time pass where a console would wait.
 * The push methods append keys with an arrival time; ReadKey takes them from the front once they
 * are due. Waiting goes through PassTimeUntil, which also adds up the waited time.
 */
#include "tests/support/headless_presenter.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "tests/support/fake_clock.h"

namespace console {

void HeadlessPresenter::Show(const Screen& screen) {
  last_shown_ = screen;
  ++show_count_;
}

// Arrival 0 means already due, but behind a delayed key it still waits its turn.
void HeadlessPresenter::PushKey(int key) { script_.push_back({key, 0}); }

void HeadlessPresenter::PushKeys(std::initializer_list<int> keys) {
  for (int key : keys) PushKey(key);
}

void HeadlessPresenter::PushText(std::string_view text) {
  // The cast keeps bytes above 127 from becoming negative keys where char is signed.
  for (char c : text) PushKey(static_cast<unsigned char>(c));
}

void HeadlessPresenter::PushKeyAfter(int64_t delay_ms, int key) {
  // At time 1000, delays of 50 and then 20 both give 1050.
  int64_t arrives = platform::GetClock().MonotonicMs() + std::max<int64_t>(delay_ms, 0);
  // Keys stay in order: one cannot arrive before a key queued ahead of it.
  if (!script_.empty()) arrives = std::max(arrives, script_.back().arrives_ms);
  script_.push_back({key, arrives});
}

void HeadlessPresenter::PassTimeUntil(int64_t when_ms) {
  platform::Clock& clock = platform::GetClock();
  const int64_t now = clock.MonotonicMs();
  if (when_ms <= now) return;
  waited_ms_ += when_ms - now;
  if (auto* fake = dynamic_cast<platform::FakeClock*>(&clock)) {
    fake->Advance(when_ms - now);
    return;
  }
  while (clock.MonotonicMs() < when_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(when_ms - clock.MonotonicMs()));
  }
}

// With the clock at 0 and a key due at 30, a timeout of 100 moves a fake clock to 30 and returns
// the key. Were it due at 150, the clock would stop at 100, the result would be 0 and the key
// would stay queued.
int HeadlessPresenter::ReadKey(int timeout_ms) {
  const int64_t now = platform::GetClock().MonotonicMs();
  if (!script_.empty() && script_.front().arrives_ms <= now) {
    const int key = script_.front().key;
    script_.pop_front();
    return key;
  }
  if (timeout_ms == 0) return 0;
  if (timeout_ms < 0 && script_.empty()) {
    starved_ = true;
    throw StarvedWait(
        "headless presenter: a key wait without time limit found the key script empty");
  }
  const int64_t deadline = timeout_ms < 0 ? INT64_MAX : now + timeout_ms;
  if (!script_.empty() && script_.front().arrives_ms <= deadline) {
    PassTimeUntil(script_.front().arrives_ms);
    const int key = script_.front().key;
    script_.pop_front();
    return key;
  }
  PassTimeUntil(deadline);
  return 0;
}

}  // namespace console
